#include <korvel/korvel.h>

// The interface class is exported so that a host built against it can link
// to its special members and its virtual table.
IProcessor::IProcessor() = default;
IProcessor::IProcessor(const IProcessor&) = default;
IProcessor::~IProcessor() = default;
IProcessor& IProcessor::operator=(const IProcessor&) {
    return *this;
}
