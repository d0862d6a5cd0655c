// The table of model codes and their display names.
#include "device/ModelTable.h"

#include <array>
#include <string_view>

namespace models {

namespace {

struct Model {
    int code;
    std::string_view name;
    StampKind stamp;
};

// Codes have gaps, so lookup goes by value and not by index. A code must appear once, since Find
// returns the first match.
constexpr std::array<Model, 6> kModels{{
    {1, "Lumo", StampKind::kNone},
    {3, "Brava", StampKind::kDate},
    {4, "Brava NZeal", StampKind::kVersion},
    {7, "Sirra", StampKind::kDate},
    {8, "Sirra NZeal", StampKind::kVersion},
    {9, "Sirra Israel", StampKind::kDate},
}};

// The pointer refers to the constant table and stays valid; a code such as 2 gives null, which
// callers must test.
const Model* Find(int code) {
    for (const Model& m : kModels) {
        if (m.code == code) {
            return &m;
        }
    }
    return nullptr;
}

} // namespace

std::optional<std::string> ModelName(int code) {
    const Model* m = Find(code);
    if (m == nullptr) {
        return std::nullopt;
    }
    return std::string(m->name);
}

// An unlisted code and Lumo both give kNone.
StampKind StampKindOf(int code) {
    const Model* m = Find(code);
    return m == nullptr ? StampKind::kNone : m->stamp;
}

} // namespace models
