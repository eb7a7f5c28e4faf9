#pragma once
// What the solver does not give a run that asked for it, said in the run's
// log as warnings: a cell size below the smallest the grid takes, and
// liquid beyond the particle cap. The solver only reports; these say it.

struct QKSimSession;

namespace df {
class LiquidSolver;
}

// At the start, once the solver is sized: when its grid raised the cell
// size the run asked for, names both and the grid it gives. Readies the
// cap's note for the run.
void NoteRunGrid(QKSimSession& s, const df::LiquidSolver& solver);

// After the worker stepped `frame`: the first time in the run that the
// solver's cap cut emission or a fill, which it cut, at which frame and the
// cap. The start frame's fills count as that frame's.
void NoteParticleCap(QKSimSession& s, const df::LiquidSolver& solver, int frame);
