#include "modes/episode_validator.h"

#include <boost/container/small_vector.hpp>

#include "base/error_messages.h"

namespace korvel {

namespace {

constexpr int32_t kEpisode = ToInt(Section::Episode);

void CheckSingle(const ValidatedField& check, EpisodeRecord& episode, bool& valid) {
    const std::string* value = episode.FindValue(check.fieldName);
    if (value != nullptr && !value->empty()) {
        if (check.packed.Find(*value) == nullptr) {
            episode.AddError(ValidationError::FromValue(check.fieldName.Text(), *value,
                                                        ToInt(ErrorCode::Invalid), kEpisode));
            valid = false;
        }
    } else if (!check.allowBlank) {
        episode.AddError(ValidationError::FromValue(check.fieldName.Text(), {},
                                                    ToInt(ErrorCode::Blank), kEpisode));
        valid = false;
    }
}

// values: the episode's list of that field, null when it has none.
void CheckList(const ValidatedField& check, const std::vector<std::string>* values,
               EpisodeRecord& episode, bool& valid) {
    if (values == nullptr) {
        if (!check.allowBlank) {
            episode.AddError(ValidationError::AtPosition(check.fieldName.Text(), {}, 0,
                                                         ToInt(ErrorCode::Blank)));
            valid = false;
        }
        return;
    }
    // Errors are appended to the same record whose list is walked; the list
    // lives in the lists map and is not moved by appending to errors.
    int32_t position = 0;
    for (const std::string& value : *values) {
        if (!(check.allowBlank && value.empty()) && check.packed.Find(value) == nullptr) {
            episode.AddError(ValidationError::AtPosition(check.fieldName.Text(), value, position,
                                                         ToInt(ErrorCode::Invalid)));
            valid = false;
        }
        ++position;
    }
}

}  // namespace

bool EpisodeValidator::AddField(const std::string& fieldName, const std::string& listName,
                                bool allowBlank) {
    const CodeSet* codes = store_.FindValidationList(listName);
    if (codes == nullptr) {
        return false;
    }
    ValidatedField& field = fields_.emplace_back(ValidatedField{
        FieldName(fieldName), codes, allowBlank, FieldCatalogue::KindOf(fieldName), {}});
    field.packed.Reserve(codes->size());
    for (const std::string& code : *codes) {
        field.packed[code];
    }
    return true;
}

bool EpisodeValidator::Validate(EpisodeRecord& episode) const {
    // The codes of the list fields are many and each probe may miss the
    // cache: each list is found once, and its codes' slots are fetched
    // before any is checked. Checking only appends errors, so the lists
    // found stay where they are.
    boost::container::small_vector<const std::vector<std::string>*, 4> lists;
    for (const ValidatedField& check : fields_) {
        if (check.kind == FieldKind::List) {
            const std::vector<std::string>* values = episode.FindList(check.fieldName);
            if (values != nullptr) {
                for (const std::string& value : *values) {
                    check.packed.Prefetch(value);
                }
            }
            lists.push_back(values);
        }
    }
    bool valid = true;
    auto list = lists.begin();
    for (const ValidatedField& check : fields_) {
        switch (check.kind) {
            case FieldKind::Single:
                CheckSingle(check, episode, valid);
                break;
            case FieldKind::List:
                CheckList(check, *list++, episode, valid);
                break;
            case FieldKind::None:
                break;
        }
    }
    return valid;
}

}  // namespace korvel
