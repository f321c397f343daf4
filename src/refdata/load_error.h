#pragma once

#include <stdexcept>
#include <string>

namespace korvel {

// A reference between data files that does not resolve: a rule naming a list
// that Lists lacks, or a trigger row naming a rule that RuleDefs lacks. It
// ends loading at once; preparation turns it into a false result.
class LoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace korvel
