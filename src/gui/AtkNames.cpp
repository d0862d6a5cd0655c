#include "gui/AtkNames.h"

#include "wxsupport/Atk.h"

#include <wx/window.h>

namespace {

using kendral::wxsupport::AccessibleOf;
using kendral::wxsupport::Lookup;

// Relation types are asked for by name, so no ATK header or enum value is needed; 0 is ATK's null
// relation.
int RelationType(const char* name) {
    using TypeForName = int (*)(const char*);
    static const auto typeForName = Lookup<TypeForName>("atk_relation_type_for_name");
    return typeForName ? typeForName(name) : 0;
}

// Keeps a GTK label from being linked to a control as its mnemonic label: the
// toolkit links a label to the next control made after it, also after the window is
// shown; each link is undone as it is made.
void KeepUnlinked(void* label) {
    using GetMnemonic = void* (*)(void*);
    using SetMnemonic = void (*)(void*, void*);
    using GetData = void* (*)(void*, const char*);
    using SetData = void (*)(void*, const char*, void*);
    using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
    static const auto getMnemonic = Lookup<GetMnemonic>("gtk_label_get_mnemonic_widget");
    static const auto setMnemonic = Lookup<SetMnemonic>("gtk_label_set_mnemonic_widget");
    static const auto getData = Lookup<GetData>("g_object_get_data");
    static const auto setData = Lookup<SetData>("g_object_set_data");
    static const auto connect = Lookup<Connect>("g_signal_connect_data");
    if (!getMnemonic || !setMnemonic || !getData || !setData || !connect) {
        return;
    }
    // Undoes the link that exists now; the handler connected below deals with later ones.
    setMnemonic(label, nullptr);
    static const char* kKey = "kendral-unlinked";
    // The mark on the label keeps repeated calls from connecting the handler again. Its value only
    // has to be non-null, so the label's own pointer serves.
    if (getData(label, kKey)) {
        return;
    }
    setData(label, kKey, label);
    using Notify = void (*)(void*, void*, void*);
    // Clearing the link changes the property and so fires this handler once more; the check finds
    // no link then and ends the recursion. The lambda captures nothing, which lets it become a
    // plain C function pointer, and it reaches the two functions because they are statics.
    const Notify onNotify = [](void* object, void*, void*) {
        if (getMnemonic(object)) {
            setMnemonic(object, nullptr);
        }
    };
    connect(label, "notify::mnemonic-widget", reinterpret_cast<void (*)()>(onNotify), nullptr,
            nullptr, 0);
}

// The GTK labels a control carries: its own (a label, a frame's title) and those
// linked to it as its mnemonic labels.
void ForgetMnemonics(wxWindow* control) {
    using IsA = int (*)(void*, unsigned long);
    using TypeGet = unsigned long (*)();
    using SetMnemonic = void (*)(void*, void*);
    using GetLabelWidget = void* (*)(void*);
    using ListLabels = void* (*)(void*);
    using ListFree = void (*)(void*);
    static const auto isA = Lookup<IsA>("g_type_check_instance_is_a");
    static const auto labelType = Lookup<TypeGet>("gtk_label_get_type");
    static const auto frameType = Lookup<TypeGet>("gtk_frame_get_type");
    static const auto setMnemonic = Lookup<SetMnemonic>("gtk_label_set_mnemonic_widget");
    static const auto frameLabel = Lookup<GetLabelWidget>("gtk_frame_get_label_widget");
    static const auto listLabels = Lookup<ListLabels>("gtk_widget_list_mnemonic_labels");
    static const auto listFree = Lookup<ListFree>("g_list_free");
    using RemoveLabel = void (*)(void*, void*);
    static const auto removeLabel = Lookup<RemoveLabel>("gtk_widget_remove_mnemonic_label");
    void* widget = control->GetHandle();
    // All or nothing: with one function missing, no link is touched.
    if (!isA || !labelType || !frameType || !setMnemonic || !frameLabel || !listLabels ||
        !listFree || !removeLabel || !widget) {
        return;
    }
    if (isA(widget, labelType())) {
        KeepUnlinked(widget);
    }
    if (isA(widget, frameType())) {
        // A frame may have no title widget, or one that is not a label.
        if (void* title = frameLabel(widget); title && isA(title, labelType())) {
            KeepUnlinked(title);
        }
    }
    // Mirrors the field order of GLib's own list node, since no GLib header is included. The order
    // must stay as it is, because the nodes are read straight from GLib's memory.
    struct GList {
        void* data;
        GList* next;
        GList* prev;
    };
    // GTK hands over a newly allocated list, so links can be removed while walking it. The list
    // has to be freed here, but the labels in it still belong to their windows.
    auto* labels = static_cast<GList*>(listLabels(widget));
    for (GList* l = labels; l; l = l->next) {
        if (l->data && isA(l->data, labelType())) {
            setMnemonic(l->data, nullptr);
        }
        if (l->data) {
            // Also covers linked widgets that are not GTK labels, for which the call above is
            // skipped.
            removeLabel(widget, l->data);
        }
    }
    listFree(labels);
}

} // namespace

bool AtkNames::SetName(wxWindow* control, const std::string& name) {
    return kendral::wxsupport::SetAtkName(control, name);
}

bool AtkNames::ClearLabelLinks(wxWindow* control) {
    using RefRelationSet = void* (*)(void*);
    using ByType = void* (*)(void*, int);
    using Remove = void (*)(void*, void*);
    using Unref = void (*)(void*);
    static const auto refSet = Lookup<RefRelationSet>("atk_object_ref_relation_set");
    static const auto byType = Lookup<ByType>("atk_relation_set_get_relation_by_type");
    static const auto remove = Lookup<Remove>("atk_relation_set_remove");
    static const auto unref = Lookup<Unref>("g_object_unref");
    void* accessible = AccessibleOf(control);
    if (!refSet || !byType || !remove || !unref || !accessible) {
        return false;
    }
    // Must come before the relation set is fetched: GTK can derive a "labelled-by" relation from a
    // mnemonic label when asked for the set, and would bring back what is removed below.
    ForgetMnemonics(control);
    // This returns a reference that the caller owns; it is given back by unref after the loop.
    void* set = refSet(accessible);
    if (!set) {
        return false;
    }
    for (const char* type : {"labelled-by", "label-for"}) {
        const int t = RelationType(type);
        // Each pass removes one relation of the type; a set holds at most one.
        for (int guard = 0; guard < 8; ++guard) {
            void* relation = byType(set, t);
            if (!relation) {
                break;
            }
            remove(set, relation);
        }
    }
    unref(set);
    return true;
}

namespace {

// Adds a relation of `type` from the control to the target, and its reverse.
bool Relate(wxWindow* control, const char* type, wxWindow* other, const char* reverse) {
    using AddRelationship = int (*)(void*, int, void*);
    static const auto add = Lookup<AddRelationship>("atk_object_add_relationship");
    void* accessible = AccessibleOf(control);
    void* target = AccessibleOf(other);
    if (!add || !accessible || !target) {
        return false;
    }
    return add(accessible, RelationType(type), target) != 0 &&
           add(target, RelationType(reverse), accessible) != 0;
}

} // namespace

bool AtkNames::SetLabelledBy(wxWindow* control, wxWindow* label) {
    return Relate(control, "labelled-by", label, "label-for");
}

bool AtkNames::SetDescribedBy(wxWindow* control, wxWindow* description) {
    return Relate(control, "described-by", description, "description-for");
}

bool AtkNames::SetDescription(wxWindow* control, const std::string& description) {
    return kendral::wxsupport::SetAtkDescription(control, description);
}

bool AtkNames::SetRole(wxWindow* control, const char* role) {
    return kendral::wxsupport::SetAtkRole(control, role);
}

bool AtkNames::Announce(wxWindow* control, const std::string& text) {
    return kendral::wxsupport::AtkAnnounce(control, text);
}
