/*
 * Compares what a run asked for with what its solver reports and logs a warning where they differ.
 * NoteRunGrid comes first, at the start of the run, and clears the session's flag; NoteParticleCap
 * then follows the steps and sets that flag with its first warning, so later frames stay quiet.
 */
#include "simulator/RunLimitNotes.h"

#include <string>

#include "simulator/ApplicationLog.h"
#include "simulator/SimSession.h"
#include "solver/LiquidSolver.h"

namespace {

// A count with its thousands set apart, as the reference writes the cap.
std::wstring Thousands(size_t count) {
    std::wstring digits = std::to_wstring(count);
    // Works from the right, so an inserted comma never shifts a position still to come: 1234567
    // becomes 1234,567 at 7 and 1,234,567 at 4, then stops at 1. Stopping at 3 keeps 123456 from
    // gaining a leading comma.
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, L",");
    return digits;
}

}  // namespace

void NoteRunGrid(QKSimSession& s, const df::LiquidSolver& solver) {
    // Cleared before the early return below, so a run whose cell size was kept can still report
    // the cap.
    s.particleCapTold = false;
    const float asked = s.runSettings.cellSize;
    // A cell size the grid keeps is not news.
    if (!(asked < solver.dx))
        return;
    // The ratio is the width of a cell, not the number of cells: 0.5 asked and 1 used reads as 2
    // times as wide, although such a cell has eight times the volume.
    LogOndrix(SYSLOG_WARN,
              L"Ondrix: the cell size %g is below the smallest the solver's grid takes: the grid "
              L"uses %g, cells %.3g times as wide as asked (%dx%dx%d cells).",
              asked, solver.dx, solver.dx / asked, solver.nx, solver.ny, solver.nz);
}

void NoteParticleCap(QKSimSession& s, const df::LiquidSolver& solver, int frame) {
    const df::ParticleCapStops& stops = solver.particleCapStops;
    // The flag silences the rest of the run even if the other kind of stop comes later; the
    // warning names just what had been cut by this frame.
    if (s.particleCapTold || !stops.Any())
        return;
    s.particleCapTold = true;
    // The last case needs no test of its own: something was cut, and it was not a fill, so it was
    // the emission.
    const wchar_t* cut = stops.fills > 0 && stops.emission > 0 ? L"the fills and the emission"
                         : stops.fills > 0                     ? L"the fill"
                                                               : L"the sources' emission";
    // The string from Thousands is a temporary that lives until this whole call ends, so its
    // c_str() stays valid while the message is formatted.
    LogOndrix(SYSLOG_WARN,
              L"Ondrix: at frame %d the liquid reached the solver's cap of %ls particles: %ls "
              L"stopped there, and sources add nothing while the liquid holds that many. A larger "
              L"cell size (fewer, larger particles) or a smaller source keeps the liquid below it.",
              frame, Thousands(df::kMaxParticles).c_str(), cut);
}
