#pragma once
// The MAXScript texts that couple a tyFlow with the liquid. tyFlow is driven
// only through scripts; the texts splice nothing but node handles (numbers),
// and the scripts read every name themselves, so no scene text can change
// what a script does.

#include <string>

#include "platform/max/Max.h"

// Wires the flow `flowHandle` to the simulator `simulatorHandle`; yields a
// report text.
std::wstring ConnectTyFlowScript(ULONG simulatorHandle, ULONG flowHandle);
// Builds a new flow from the selection (or sample debris); yields "!" and an
// error, or the new flow's handle, a line break and a message.
std::wstring CreateTyFlowScript(ULONG simulatorHandle);

// A createTyFlow script result taken apart.
struct CreatedTyFlow {
    // The text for the user when nothing is to be connected.
    std::wstring message;
    // Set: `handle` names the new flow to connect, `message` is its report.
    bool connect = false;
    ULONG handle = 0;
};
// "!" + error: the error; no line break: unchanged; otherwise the text
// before the first line break is the handle when it is all digits and fits
// in 32 bits (else only the message is kept).
CreatedTyFlow ParseCreateTyFlowResult(const std::wstring& result);
