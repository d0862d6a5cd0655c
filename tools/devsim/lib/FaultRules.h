#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kendral::devsim {

// What the device does instead of its normal answer at a step.
enum class FaultKind {
    Silent, // sends nothing
    Nak,    // sends NAK (0x15) alone
    Wrong,  // sends the answer with every byte XOR 0x55 (same length)
    Short,  // sends only the first bytes of the answer (by default all but the last)
    Late,   // sends the normal answer after a delay
    Bytes,  // sends the given bytes
    HangUp, // closes the line
    Idle,   // leaves the dialogue and goes back to rest: probes at once, at any speed
};

struct FaultAction {
    FaultKind kind = FaultKind::Silent;
    // Late: the delay is delayMs, or (fromTimeout) the tool's time-out at the step plus
    // delayMs, which may be negative: "late=T-20" comes 20 ms before the tool gives up.
    int delayMs = 250;
    bool fromTimeout = true;
    int shortLength = -1;            // Short: bytes sent; -1 = all but the last
    std::vector<std::uint8_t> bytes; // Bytes: what is sent
};

// One rule: [PART.]STEP[INDEX]:ACTION[:COUNT]. PART restricts the rule to one kind of
// dialogue (ui, dsp, gps, sound, db, swv, vdf, vsf, vbd, vvr), INDEX to one block,
// block number or packet. COUNT is how often the rule fires; -1 = every time.
struct FaultRule {
    std::string text; // as given
    std::string part; // empty: any dialogue
    std::string step;
    int index = -1; // -1: any index
    FaultAction action;
    int remaining = 1;
};

// The fault rules of one device, fired in the order they were added.
class FaultRules {
  public:
    // Throws std::invalid_argument with a readable reason.
    static FaultRule Parse(const std::string& text);

    static const std::vector<std::string>& StepNames();
    static const std::vector<std::string>& PartNames();

    void Add(const std::string& text) { m_rules.push_back(Parse(text)); }
    void Clear() { m_rules.clear(); }

    // The first rule that matches and has firings left fires: its count goes down and
    // its action and text are returned.
    struct Fired {
        FaultAction action;
        std::string text;
    };
    std::optional<Fired> Fire(std::string_view part, std::string_view step, int index);

    const std::vector<FaultRule>& Rules() const { return m_rules; }

  private:
    std::vector<FaultRule> m_rules;
};

} // namespace kendral::devsim
