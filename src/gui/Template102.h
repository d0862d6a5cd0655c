#pragma once
#include "KendralVersion.h"
#include <span>

// The layout of the main dialog in dialog units: its caption and size, and each
// control with its identifier, kind, text, position, size and style, in tab order.
namespace kendral::gui::tpl {

enum class Kind { PushButton, Edit, Progress, Static, GroupBox, CheckBox };

// Style bits beyond what the kind implies.
inline constexpr unsigned kRightAligned = 1u << 0;      // text right-aligned
inline constexpr unsigned kVerticallyCentred = 1u << 1; // text centred vertically
inline constexpr unsigned kReadOnly = 1u << 2;          // edit: read-only
inline constexpr unsigned kBorder = 1u << 3;            // edit, progress bar: border
inline constexpr unsigned kSmooth = 1u << 4;            // progress bar: smooth

struct ControlDef {
    int id;
    Kind kind;
    const char* text;
    int x, y, w, h; // dialog units
    unsigned style;
};

inline constexpr const char* kCaption = "Quorin Tessel(IL) Kendral V" KENDRAL_VERSION_TEXT;
inline constexpr int kWidth = 253;  // dialog units, client area
inline constexpr int kHeight = 319; // dialog units, client area
inline constexpr const char* kFontFace = "Myriad Pro";
inline constexpr int kFontPoints = 9;

// A label and the fields that read on the same line beside it (model, versions).
struct TextRow {
    int label;
    int fields[3]; // 0: none
};

// Every control of the dialog in template (tab) order.
std::span<const ControlDef> Controls();

// The control with this identifier, or nullptr.
const ControlDef* Find(int id);

// The lines of text made of a label and its fields.
std::span<const TextRow> TextRows();

} // namespace kendral::gui::tpl
