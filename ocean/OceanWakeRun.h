#pragma once
// The one ocean wake run of the process: the boat wakes of one ocean over its
// frame range, simulated in the background while the application stays
// interactive. The UI thread captures each frame's hulls and propellers, a
// worker steps every boat's wake, a writer puts the "QKWAKE01" files on disk,
// and finished frames come back to the UI thread as WM_OCEAN_WAKE_FRAME.
// Everything here is called on the UI thread; the scripting interface and the
// ocean rollout forward to these functions under the names scripts know.

#include <string>

#include "platform/max/Max.h"

class QKOceanObject;

// Posted by the worker to "OndrixOceanWakeMsgWnd" with the frame in wParam.
constexpr UINT WM_OCEAN_WAKE_FRAME = WM_APP + 217;

// Starts a run for the ocean node, or stops the running one; the message for
// the user ("Error: ..." when refused).
std::wstring simulateOceanWake(INode* oceanNode);
bool isOceanSimulating();
// Requests the stop of the active run; false when none is active.
bool stopOceanWake();
// Pauses after the frame in progress, or resumes; false when no run is
// active or a stop is pending.
bool pauseOceanWake();
bool isOceanPaused();
// Whether a stop was asked for and the run has not finished yet.
bool isOceanWakeStopping();
// The rollout's Stop: as stopOceanWake, without an answer.
void RequestOceanWakeStop();
// Ends the active run: joins the threads, frees the run's simulators and,
// with showSummary, clears the preview and reports the run.
void FinishOceanWake(bool showSummary);
// Finishes, without a summary, a run that belongs to this ocean (its
// destructor calls this).
void FinishOceanWakeOf(QKOceanObject* ocean);

// The summary of the last finished run ("Ondrix Ocean Wake complete: ..."),
// or why the last start was refused.
std::wstring LastOceanWakeSummary();
// The summary of the last run that failed (a step that failed, files that
// could not be written), once: the next call gives nothing until another run
// fails. A caller that follows runs it did not start (the host program) tells
// by it that the run it waited for did not keep its frames.
std::wstring TakeOceanWakeFailure();
// The summary a run logged as it finished, once, as TakeOceanWakeFailure
// gives a failure: a caller that follows runs it did not start (the host
// program) shows by it how the run it waited for ended.
std::wstring TakeOceanWakeSummary();
