#pragma once
// How the start of a simulation run ended, and the one way a refusal reaches
// the user: every refusal becomes the run's outcome, goes to the log and,
// outside quiet mode, to a message box.

#include <string>
#include <utility>

// Started, or refused with the reason. Only the named constructors make one,
// so every way out of a start says which it is.
class RunStart {
public:
    static RunStart Started() { return RunStart(false, {}, false); }
    static RunStart Refused(std::wstring why) { return RunStart(true, std::move(why), false); }
    // Refused by the user's own answer to a question: said in the log, not
    // shown a second time.
    static RunStart Answered(std::wstring why) { return RunStart(true, std::move(why), true); }

    bool refused() const { return refused_; }
    bool answered() const { return answered_; }
    const std::wstring& why() const { return why_; }

private:
    RunStart(bool refused, std::wstring why, bool answered)
        : refused_(refused), answered_(answered), why_(std::move(why)) {}
    bool refused_;
    bool answered_;
    std::wstring why_;
};

// The refusal as the run's outcome, "Ondrix cannot simulate: <why>." in the
// log and, unless the user's own answer made it, shown.
void ReportRefusal(const RunStart& start);

// A warning in the log and, unless the application is quiet, in a message
// box with the caption "Ondrix".
void WarnUser(const std::wstring& text);
