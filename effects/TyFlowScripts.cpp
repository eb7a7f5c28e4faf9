/*
 * Assembles the two MAXScript texts and parses what the create script returns. Each text is a
 * short head, which opens a parenthesis and binds `sim` (and `tf` for connecting) to nodes by
 * handle, followed by a constant body whose last parenthesis closes it, so head and body must be
 * changed together. The create script reports through a small text format, an exclamation mark for
 * an error or a handle line before the message, and ParseCreateTyFlowResult must stay in step with
 * it.
 */
#include "effects/TyFlowScripts.h"

#include <cstdint>
#include <cwchar>

namespace {

// The connect script after its first line: scan the flow, find or create
// the push and spin forces, wire colliders, and build the report.
constexpr wchar_t kConnectBody[] =
    LR"ms(local report = ""
local b = tf.baseObject
fn qkIsSpinOp op = (
    local spin = (op.name == "QK_Spin")
    if not spin do try (
        for o in op.objectList where isValidNode o and classof o.baseObject == QK_LiquidForce and o.mode == 1 do spin = true
    ) catch ()
    spin
)
local pushOps = #(), spinOps = #(), pushEvents = #(), meshOps = #(), shapeOps = #(), colliderOps = #()
local birthOps = #(), inheriting = false
for i = 1 to b.numsubs do (
    local ev = b[i].object
    if classof ev == tyEvent do (
        for j = 1 to ev.numsubs do (
            local op = ev[j].object
            if op != undefined do (
                if isProperty op #objectList and isProperty op #windStrength then (
                    if qkIsSpinOp op then append spinOps op
                    else (append pushOps op; appendIfUnique pushEvents ev)
                )
                else if isProperty op #renderOnly and isProperty op #meshType then append meshOps op
                else if isProperty op #AngularDamping and isProperty op #hullMode then append shapeOps op
                else if op.name == "QK_Colliders" and isProperty op #colliderList then append colliderOps op
                if isProperty op #objectList and isProperty op #objectsAutoUpdate do append birthOps op
                if isProperty op #inheritPosition and isProperty op #objectsAutoUpdate and op.inheritPosition do inheriting = true
            )
        )
    )
)
local push = undefined, pushCreated = false
for op in pushOps while push == undefined do
    for o in op.objectList where isValidNode o and classof o.baseObject == QK_LiquidForce and o.mode == 0 and o.simulator == sim while push == undefined do push = o
if push == undefined and pushOps.count > 0 do (
    push = QK_LiquidForce name:(uniqueName (tf.name + "_LiquidForce"))
    push.position = sim.position + [0, 0, sim.size_z]
    push.simulator = sim
    try (if tf.physXGravityEnabled and tf.physXGravityValue < 0 do push.tyflowGravity = -tf.physXGravityValue) catch ()
    local radii = #(), halves = #()
    for op in birthOps do for o in op.objectList where isValidNode o do (
        local bb = nodeGetBoundingBox o (matrix3 1)
        local size = bb[2] - bb[1]
        append radii ((amax size.x size.y) * 0.5)
        append halves (size.z * 0.5)
    )
    sort radii
    sort halves
    if radii.count > 0 do (
        push.objectRadius = radii[(radii.count + 1) / 2]
        push.objectHalfHeight = halves[(halves.count + 1) / 2]
    )
    pushCreated = true
)
if push != undefined do for op in pushOps do (
    local kept = for o in op.objectList where o != undefined collect o
    appendIfUnique kept push
    op.objectList = kept
)
local spin = undefined, spinCreated = false, spinAdded = 0
if push != undefined do (
    for op in spinOps while spin == undefined do
        for o in op.objectList where isValidNode o and classof o.baseObject == QK_LiquidForce and o.mode == 1 while spin == undefined do spin = o
    if spin == undefined do (
        spin = QK_LiquidForce name:(uniqueName (tf.name + "_LiquidSpin"))
        spin.position = push.position + [0, 0, 2.5 * push.iconSize]
        spin.mode = 1
        spinCreated = true
    )
    spin.pushForce = push
    if spinOps.count == 0 do (
        try (tf.editor_open()) catch ()
        for ev in pushEvents do (
            local op = ev.addOperator "Force" 999
            if op != undefined do (op.name = "QK_Spin"; append spinOps op; spinAdded += 1)
        )
        try (tf.editor_close()) catch ()
    )
    for op in spinOps do (
        try (op.velocityMultiplier = 0.0; op.spinMultiplier = 100.0) catch ()
        local kept = for o in op.objectList where o != undefined and o != push collect o
        appendIfUnique kept spin
        op.objectList = kept
    )
    for op in shapeOps do try (op.AngularDamping = spin.rotationDamping) catch ()
)
local colliders = #()
for c in sim.colliders where isValidNode c and c != tf and classof c.baseObject != tyFlow do appendIfUnique colliders c
try (for s in sim.sources where isValidNode s and classof s.baseObject == QK_LiquidSource and s.shape == 3 and isValidNode s.mesh_node do appendIfUnique colliders s.mesh_node) catch ()
local colliderAdded = false
if colliders.count > 0 and pushEvents.count > 0 do (
    if colliderOps.count == 0 do (
        try (tf.editor_open()) catch ()
        for ev in pushEvents do (
            local op = ev.addOperator "PhysX Collision" 999
            if op != undefined do (op.name = "QK_Colliders"; append colliderOps op; colliderAdded = true)
        )
        try (tf.editor_close()) catch ()
    )
    for op in colliderOps do (
        local kept = for o in op.colliderList where isValidNode o collect o
        for c in colliders do appendIfUnique kept c
        op.colliderList = kept
        try (op.hullMode = 3) catch ()
    )
)
if findItem sim.colliders tf == 0 do (local list = sim.colliders; append list tf; sim.colliders = list)
local meshFixed = 0
for op in meshOps where op.renderOnly do (op.renderOnly = false; meshFixed += 1)
if push != undefined do report += (if pushCreated then "Created " else "Using ") + push.name + " (push: buoyancy, drag, current; tyFlow gravity " + (push.tyflowGravity as string) + ").\n"
if spin != undefined do report += (if spinCreated then "Created " else "Using ") + spin.name + " (rotate: rocking with the waves and eddies).\n"
report += tf.name + " is a collider of " + sim.name + ".\n"
if pushOps.count > 0 then report += "Added to " + (pushOps.count as string) + " Force operator(s)"
else report += "\nWARNING: " + tf.name + " has no Force operator. Add a Force operator to the event(s) of the objects that must float, then press Connect tyFlow again.\n"
if spinAdded > 0 then report += "; added " + (spinAdded as string) + " QK_Spin Force operator(s) (spin only).\n"
else if pushOps.count > 0 do report += ".\n"
if spin != undefined and spinOps.count == 0 do report += "\nWARNING: could not add the QK_Spin operator: add a Force operator named QK_Spin (Velocity 0%, Spin 100%) with " + spin.name + " in its list.\n"
if shapeOps.count > 0 and spin != undefined do report += "PhysX Shape: Angular Damping set to " + (spin.rotationDamping as string) + ".\n"
if colliders.count > 0 and colliderOps.count > 0 do report += "PhysX colliders for the objects (" + (if colliderAdded then "added QK_Colliders operator" else "QK_Colliders") + "): " + ((for c in colliders collect c.name) as string) + ".\n"
if colliders.count > 0 and colliderOps.count == 0 do report += "\nWARNING: could not add the QK_Colliders (PhysX Collision) operator: objects may sink through the simulator's colliders.\n"
if meshOps.count == 0 do report += "\nWARNING: no Mesh operator: the objects will not push the liquid. Add a Mesh operator and press Connect tyFlow again.\n"
if meshFixed > 0 do report += "Mesh operator(s): 'Render only' turned off so the liquid can collide with the objects.\n"
if inheriting do report += "\nNOTE: Birth Objects 'Inherit position' is on: it pins particles to their source objects, so the liquid cannot move them.\n"
if pushCreated do report += "Object Radius " + (push.objectRadius as string) + ", Half Height " + (push.objectHalfHeight as string) + " (from the source objects).\n"
if push != undefined do report += "\nSet Object Density and Agitation on " + push.name + " to match the objects."
report
))ms";

// The create script after its first line.
constexpr wchar_t kCreateBody[] =
    LR"ms(if classof tyFlow != GeometryClass then "!tyFlow is not installed for this version of 3ds Max." else (
    local skip = #(sim), region = undefined
    for c in sim.colliders where isValidNode c do appendIfUnique skip c
    for s in sim.sources where isValidNode s do (
        appendIfUnique skip s
        try (
            local m = s.mesh_node
            if isValidNode m do (
                appendIfUnique skip m
                local bb = nodeGetBoundingBox m (matrix3 1)
                if region == undefined then region = #(bb[1], bb[2])
                else region = #([amin region[1].x bb[1].x, amin region[1].y bb[1].y, amin region[1].z bb[1].z], [amax region[2].x bb[2].x, amax region[2].y bb[2].y, amax region[2].z bb[2].z])
            )
        ) catch ()
    )
    local objects = for o in selection where superclassof o == GeometryClass and findItem skip o == 0 and classof o.baseObject != tyFlow and not (matchPattern ((classof o.baseObject) as string) pattern:"QK_*") collect o
    if region == undefined do (local bb = nodeGetBoundingBox sim (matrix3 1); region = #(bb[1], bb[2]))
    local c = (region[1] + region[2]) * 0.5
    local samples = false
    if objects.count == 0 do (
        local d = (amin (region[2].x - region[1].x) (region[2].y - region[1].y)) * 0.1
        local top = region[2].z + 1.5 * d
        local plank = Box name:(uniqueName "QK_Debris_Plank") width:(2.5 * d) length:(1.0 * d) height:(0.4 * d) wirecolor:(color 150 100 60) pos:[c.x - 1.8 * d, c.y - 0.8 * d, top]
        local crate = Box name:(uniqueName "QK_Debris_Crate") width:d length:d height:d wirecolor:(color 180 140 80) pos:[c.x + 1.8 * d, c.y + 0.4 * d, top + 1.2 * d]
        local log = Cylinder name:(uniqueName "QK_Debris_Log") radius:(0.3 * d) height:(3.0 * d) sides:16 wirecolor:(color 120 80 50) pos:[c.x - 1.5 * d, c.y + 1.6 * d, top + 2.4 * d]
        log.rotation = eulerAngles 0 90 0
        objects = #(plank, crate, log)
        samples = true
    )
    local tf = tyFlow name:(uniqueName "QK_tyFlow") pos:[c.x, c.y, region[2].z]
    local birth = undefined, shape = undefined, force = undefined, meshOp = undefined, display = undefined
    try (tf.editor_open()) catch ()
    local ev = tf.addEvent()
    ev.name = "Objects"
    try (birth = ev.addOperator "Birth Objects" 999) catch ()
    try (shape = ev.addOperator "PhysX Shape" 999) catch ()
    try (force = ev.addOperator "Force" 999) catch ()
    try (meshOp = ev.addOperator "Mesh" 999) catch ()
    try (display = ev.addOperator "Display" 999) catch ()
    try (tf.editor_close()) catch ()
    if birth == undefined or force == undefined then "!Could not add the tyFlow operators (" + tf.name + " was created empty)." else (
        birth.objectList = objects
        birth.inheritPosition = false
        try (meshOp.renderOnly = false) catch ()
        hide objects
        local msg = (tf.inode.handle as string) + "\n" + tf.name + ": created from "
        msg += if samples then "3 sample debris (" + ((for o in objects collect o.name) as string) + ")" else (objects.count as string) + " selected object(s)"
        msg += "; the source objects are hidden.\n"
        if shape == undefined do msg += "WARNING: could not add the PhysX Shape operator.\n"
        if meshOp == undefined do msg += "WARNING: could not add the Mesh operator.\n"
        msg
    )
)
))ms";

}  // namespace

// The script sorts the flow's operators by the properties they have: `objectList` with
// `windStrength` marks a force, `renderOnly` with `meshType` a mesh. A force operator counts as
// spin when it is named QK_Spin or lists a QK_LiquidForce of mode 1, otherwise as push. A push
// force is reused only if it has mode 0 and belongs to this simulator. These lookups, together
// with appendIfUnique, let a second run find what the first one made. Without a push operator no
// forces or collider operators are added, yet the flow still joins the simulator's colliders.
std::wstring ConnectTyFlowScript(ULONG simulatorHandle, ULONG flowHandle) {
    wchar_t head[160];
    // The size is passed in characters, not bytes. Two ten-digit handles make 92 characters, well
    // within the buffer.
    std::swprintf(head, sizeof head / sizeof head[0],
                  L"(local sim = maxOps.getNodeByHandle %u; local tf = maxOps.getNodeByHandle %u",
                  unsigned(simulatorHandle), unsigned(flowHandle));
    // The line break ends the head's last statement; without it the handle's digits would run into
    // the body's first word. In the body, a new push force takes its size from the medians of the
    // birth objects' half extents: sorted radii 2, 3, 5, 40 have index (4 + 1) / 2 = 2 and give 3,
    // so one huge object does not set the size. Those values and the gravity are set only on
    // creation, so reconnecting keeps later edits, whereas the spin operators' multipliers and the
    // shapes' angular damping are written again on each run.
    return std::wstring(head) + L"\n" + kConnectBody;
}

// The script takes the selected geometry, leaving out the simulator, its colliders, its sources
// and their meshes, tyFlow nodes and QK_ objects. It places the flow over the joint box of the
// source meshes, or over the simulator's box when there are none. With nothing suitable selected
// it builds three sample bodies scaled by d, a tenth of the region's shorter horizontal side: a
// 200 by 100 region gives d = 10, a plank of 25 by 10 by 4, and start heights 15, 27 and 39 above
// the region's top.
std::wstring CreateTyFlowScript(ULONG simulatorHandle) {
    wchar_t head[96];
    std::swprintf(head, sizeof head / sizeof head[0], L"(local sim = maxOps.getNodeByHandle %u",
                  unsigned(simulatorHandle));
    // Birth and Force are the operators the script cannot do without: if either is missing it
    // returns an error, so no connection follows, though the empty flow stays in the scene. A
    // missing Shape or Mesh operator only adds a warning to the message. The source objects are
    // hidden only once the required operators exist. The handle has to stay first in the text,
    // alone on its line, because the parser cuts at the first line break.
    return std::wstring(head) + L"\n" + kCreateBody;
}

// `connect` stays false on each early return, so the caller then shows only `message`. For
// example, "407", a line break and "done" give handle 407 and message "done".
CreatedTyFlow ParseCreateTyFlowResult(const std::wstring& result) {
    CreatedTyFlow created;
    // Tested before the search for a line break, so an error text that spans lines is never split
    // into a handle and a message.
    if (!result.empty() && result[0] == L'!') {
        created.message = result.substr(1);
        return created;
    }
    const size_t newline = result.find(L'\n');
    if (newline == std::wstring::npos) {
        created.message = result;
        return created;
    }
    // Stored before the handle is checked, so a malformed handle costs the connection but not the
    // message.
    created.message = result.substr(newline + 1);
    // The handle comes back from a script: only plain decimal digits that
    // fit a node handle are taken as one.
    const std::wstring digits = result.substr(0, newline);
    // The largest 32-bit value, 4294967295, has ten digits. The limit also keeps the sum below far
    // from overflowing 64 bits.
    if (digits.empty() || digits.size() > 10)
        return created;
    uint64_t handle = 0;
    for (wchar_t c : digits) {
        // Signs, spaces and a trailing carriage return are refused too, rather than skipped.
        if (c < L'0' || c > L'9')
            return created;
        handle = handle * 10 + uint64_t(c - L'0');
    }
    // Ten digits can still be too large: 4294967296 would become 0 in the 32-bit cast below.
    if (handle > 0xFFFFFFFFull)
        return created;
    // Reached only after every check has passed, so a set flag means that `handle` was fully
    // parsed.
    created.connect = true;
    created.handle = ULONG(handle);
    return created;
}
