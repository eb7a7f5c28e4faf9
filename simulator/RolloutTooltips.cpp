// The simulator rollouts' tooltip table and the tooltip windows.

#include "simulator/RolloutTooltips.h"

#include "resources/RolloutTooltips.h"

namespace {

// Constant-initialised: parameter blocks read it while the module's statics
// are built.
constinit const RolloutTooltip kRolloutTooltips[] = {
    {{1101},
     L"Start or stop the background liquid simulation from Start to End frame (keeps 3ds Max "
     L"interactive)."},
    {{1186}, L"Pause or resume the active simulation without losing progress."},
    {{1102}, L"Delete all cached .qkc frame files for this simulator."},
    {{1112, 1113}, L"First frame to simulate."},
    {{1114, 1115},
     L"Last frame to simulate. Higher: a longer simulation and a larger cache on disk."},
    {{1158}, L"Set Start and End frames to match the current 3ds Max animation timeline."},
    {{1161},
     L"Choose the folder and name the simulation writes its cache to. Default: <scene "
     L"folder>\\Ondrix_Cache\\<scene name>\\<simulator name>_####.qkc."},
    {{1323}, L"Use an existing cache: pick any of its .qkc frames."},
    {{1179}, L"Save all simulator parameters to a .qkpreset file."},
    {{1180}, L"Load simulator parameters from a .qkpreset file."},
    {{1104, 1105},
     L"Simulation domain width along the local X axis. Keep it just larger than where the liquid "
     L"goes: a larger domain costs memory and time (raise Cell Size to compensate)."},
    {{1106, 1107},
     L"Simulation domain depth along the local Y axis. Keep it just larger than where the liquid "
     L"goes: a larger domain costs memory and time."},
    {{1108, 1109},
     L"Simulation domain height along the local Z axis. Keep it just larger than where the liquid "
     L"goes (include the height of splashes): a larger domain costs memory and time."},
    {{1110, 1111},
     L"Grid voxel size (scene units): the main quality / speed setting. Lower: finer detail, "
     L"thinner sheets and smaller splashes, but memory grows about 8x (and time even more) for "
     L"every halving. Higher: faster, smoother, chunkier liquid. Start coarse and lower it for the "
     L"final simulation."},
    {{1146}, L"Keep liquid confined inside the left and right X domain walls."},
    {{1147}, L"Keep liquid confined inside the front and back Y domain walls."},
    {{1148}, L"Keep liquid confined at the bottom Z floor of the domain."},
    {{1149}, L"Cap the top Z ceiling of the domain."},
    {{1116, 1117},
     L"Gravity acceleration in m/s^2 (Earth = 9.81). Higher: the liquid falls and settles faster "
     L"(looks smaller in scale). Lower: slower, floatier motion (looks larger or slow motion); 0 = "
     L"no gravity."},
    {{1144, 1145},
     L"Liquid viscosity, 0 = water. Higher: thicker liquid that flows slowly and keeps its shape "
     L"(0.65 oil, 0.94 honey). Lower: thinner, splashier liquid."},
    {{1189, 1190},
     L"Calming and sleep strength for quiet liquid, default 0.5. Higher: the liquid calms down and "
     L"freezes sooner once it is almost still (1.0 = fast freeze; stops jitter in tanks and "
     L"pools). Lower: livelier liquid that keeps moving longer (0 = off)."},
    {{1183, 1184},
     L"Adhesion of droplets on colliders, default 0.5 (thin liquids only: no effect from Viscosity "
     L"0.5 up, use Wall Stick.). Higher: droplets stick to and run slowly down surfaces (1 = "
     L"sticky, up to 2 = heavy cling). Lower: droplets slide and bounce off freely (0 = free "
     L"slip)."},
    {{1600, 1601},
     L"Color Mix: how much the colours of different sources blend where they meet (%). 0 = their "
     L"colours and materials stay separate. Higher: the colours mix faster into one (100 = they "
     L"blend in about half a second). Only the look changes: the liquid moves the same way."},
    {{1602, 1603},
     L"Simulation speed (%), animatable. 100 = real time. Lower: slow motion (10 = ten times "
     L"slower), the liquid moves less per frame. Higher: faster motion (200 = twice as fast). "
     L"Animated sources and colliders keep their keyframes. Change it before simulating."},
    {{1604, 1605},
     L"Turbulence Strength: swirling motion added near the liquid surface, as an acceleration in "
     L"m/s^2 (9.81 = as strong as gravity). 0 = off (default). Higher: stronger, choppier surface "
     L"vortices. Only a layer under the surface moves, about one Size deep; the deep liquid stays "
     L"calm. Animatable. Not used with QK_Ocean."},
    {{1606, 1607},
     L"Turbulence Size: size of the vortices in scene units. Larger: broad, slow-looking swirls "
     L"that reach deeper under the surface. Smaller: fine ripples and choppy detail close to the "
     L"surface (use at least a few cells)."},
    {{1608, 1609},
     L"Turbulence Rate of Change: how fast the swirl pattern changes, in changes per second of "
     L"simulated time (follows Speed %). 0 = a fixed pattern. Higher: the vortices change faster "
     L"and look more chaotic."},
    {{1320, 1321},
     L"Viscous liquids on colliders (Viscosity > 0), default 1. Higher: the liquid clings to "
     L"surfaces, leaves a film and detaches from edges with effort (up to 3 = glue, against "
     L"gravity). Lower: it slides off freely (0). No effect on water."},
    {{1167, 1168},
     L"Surface tension / cohesion, 0 = water. Higher: the liquid pulls together into rounded, "
     L"cohesive drops and streams (2-6 = mercury-like). Lower: it breaks up freely into spray."},
    {{1140, 1141},
     L"Physics substeps per frame, scaled: 1 = 8 substeps, 2 = 10, 5 = 13, 10 = 20. Higher: more "
     L"accurate and stable with fast jets, fast colliders or small cells (fewer leaks and "
     L"explosions), but slower. Lower: faster simulation."},
    {{1142, 1143},
     L"Pressure solver iterations per substep, default 100. Higher: the liquid keeps its volume "
     L"better (less shrinking or compressing in deep tanks), but slower. Lower: faster, the liquid "
     L"may lose volume over time."},
    {{1152},
     L"Apply Water preset (Gravity 9.81, Visc 0.0, Sleep 0.20, Droplet Adh. 0.0, Surf. Tension "
     L"0.0, Substeps 2 (=10), Press. Iters 50, WW Rate 2.0, fixed FLIP 0.95)."},
    {{1153},
     L"Apply Oil preset (Viscosity 0.65, Surf. Tension 0.6, Sleep 0.20, Droplet Adh. 2.0, Wall "
     L"Stick. 3.0, Substeps 1 (=8), Press. Iters 30, Cell Size 0.65, Smooth Mesh Low, WW Rate 1.0, "
     L"WW Life 2.0, fixed FLIP 0.95 auto-softened by viscosity)."},
    {{1154},
     L"Apply Honey preset (Viscosity 0.94, Surf. Tension 0.5, Sleep 0.85, Droplet Adh. 2.0, "
     L"Substeps 3 (=11), Press. Iters 30, Cell Size 0.7, Smooth Mesh High, WW Rate 1.0, WW Life "
     L"2.0, fixed FLIP 0.95 auto-softened by viscosity)."},
    {{1120},
     L"Display the reconstructed liquid surface mesh in the viewport (rendering still works when "
     L"off)."},
    {{1155}, L"Display liquid FLIP particles in the viewport."},
    {{1156}, L"Preview whitewater (spray, foam, bubbles) in the viewport."},
    {{1157},
     L"Accelerate simulation and meshing on NVIDIA CUDA GPU when available. Unchecked and disabled "
     L"when no CUDA GPU is found (the CPU is used)."},
    {{1159},
     L"Smoothing of the liquid mesh when cached frames are loaded (no new simulation needed). "
     L"Higher: rounder, glossier surface with fewer bumps. Lower: keeps small detail and sharp "
     L"splashes; Off = raw mesh."},
    {{1610, 1611},
     L"VP Detail: resolution of the liquid mesh in the viewport (100% = full; 50% about a quarter "
     L"of the faces). Lighter viewport and faster timeline; the render always uses the full mesh."},
    {{1166},
     L"Viewport feedback frequency during simulation: Every 5 Fr (fastest), Adaptive (~120ms), or "
     L"Every Frame (smoothest timeline)."},
    {{1150, 1151},
     L"Multiplier for the vertex / particle velocity exported to V-Ray motion blur, default 1. "
     L"Higher: longer blur streaks. Lower: shorter blur; 0 = no motion blur from the liquid."},
    {{1121},
     L"Generate whitewater particles (Spray, Foam, Bubbles) from turbulence and obstacle impacts."},
    {{1122, 1123},
     L"Emission rate multiplier for whitewater particles (spray, foam, bubbles), default 2.5. "
     L"Higher: more whitewater where the liquid is turbulent or hits objects. Lower: less "
     L"whitewater, smaller cache."},
    {{1124, 1125},
     L"Average lifetime of whitewater particles in seconds, default 2. Higher: foam and bubbles "
     L"last longer and build up on the surface. Lower: they vanish quickly."},
    {{1103},
     L"Create a QK_LiquidWhitewater render object linked to this simulator with default "
     L"materials."},
    {{1126}, L"List of QK_LiquidSource emitters linked to this simulator."},
    {{1127}, L"Pick a QK_LiquidSource in the scene to add to this simulator."},
    {{1128}, L"Remove the selected source from the list."},
    {{1129}, L"Explicit collider objects used by this simulator (add geometry manually)."},
    {{1130}, L"Pick a scene geometry object to add as a liquid collider."},
    {{1131}, L"Remove the selected collider from the list."},
    {{1163},
     L"List of 3ds Max Space Warp Forces (Wind, Vortex, Path Follow, etc.) affecting liquid and "
     L"whitewater."},
    {{1164}, L"Pick a 3ds Max Space Warp Force in the scene (Wind, Vortex, Path Follow, etc.)."},
    {{1165}, L"Remove the selected force from the list."},
    {{1329},
     L"Couple a tyFlow with this liquid: pick the tyFlow. Its objects become colliders (they push "
     L"the liquid) and an QK_LiquidForce is added to its Force operators (the liquid makes them "
     L"float, slows them and carries them with the current)."},
    {{1362},
     L"Create a typical tyFlow that interacts with this liquid, already connected: the selected "
     L"objects (or three sample debris over the liquid) fall in, float or sink by density and "
     L"drift with the current."},
    {{1363},
     L"Installed Ondrix version. When the website has a newer one, it is shown here with a "
     L"Download button."},
    {{1364}, L"A newer Ondrix version is available: open its download page in the browser."},
    {{1322}, L"Cache folder and file name the simulation writes to and reads from."},
};

}  // namespace

// Passes the same table whichever rollout is opening; the handle is all that differs between
// calls. A row carries no mark of its rollout, so a control id has to mean the same control in all
// the simulator's rollouts: one id used for two different controls would give both the same text.
// A new tooltip therefore needs a new row in the table and no change here.
HWND CreateSimulatorTooltips(HWND rollout) {
    // The handle goes back as received, with no check, so whatever CreateRolloutTooltips returns
    // on failure reaches the caller. The texts are string literals and stay in place as long as
    // the module is loaded, so no copy has to be kept for the window's sake. They are also fixed:
    // the defaults and preset values they quote do not follow the settings, and changing such a
    // value elsewhere means editing its row too.
    return CreateRolloutTooltips(rollout, kRolloutTooltips);
}

// Gives read access to the very rows the tooltip windows are made from, which are otherwise
// private to this file. A row may name two control ids that share one text, as 1112 and 1113 do
// for the first frame, so the number of rows is smaller than the number of controls covered. The
// rows follow the subject and not the id (the table starts 1101, 1186, 1102), so finding an id
// means scanning them; a binary search would miss rows.
std::span<const RolloutTooltip> SimulatorTooltipRows() {
    // The span takes its length from the array's type, so an added row is counted without further
    // change. It owns nothing and copies nothing: it points at the table, which lasts as long as
    // the module, so a caller may keep it. Because the table is constant-initialised, the view is
    // already complete when another file's static initialiser asks for it. Its elements are const,
    // so a caller can read the rows but not alter them.
    return kRolloutTooltips;
}
