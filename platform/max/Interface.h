#pragma once
// The core interface: scene time and range, frame rate and units, prompt
// line, log, viewport redraws, progress bar, quiet mode, scene file path,
// instance and node creation, node lookup and selection, callbacks, and the
// host-side operations (reset, edit panel) that the host program drives.

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "platform/max/ClassDesc.h"
#include "platform/max/Graphics.h"
#include "platform/max/Node.h"
#include "platform/max/Notify.h"
#include "platform/max/PickMode.h"
#include "platform/max/Render.h"
#include "platform/max/Tab.h"

class Modifier;

// Log entry types.
constexpr DWORD SYSLOG_ERROR = 0x00000001;
constexpr DWORD SYSLOG_WARN = 0x00000002;
constexpr DWORD SYSLOG_INFO = 0x00000004;
constexpr DWORD SYSLOG_DEBUG = 0x00000008;

// Redraw flags.
constexpr DWORD REDRAW_BEGIN = 1;
constexpr DWORD REDRAW_INTERACTIVE = 2;
constexpr DWORD REDRAW_END = 3;
constexpr DWORD REDRAW_NORMAL = 4;

// Unit types.
constexpr int UNITS_INCHES = 0;
constexpr int UNITS_FEET = 1;
constexpr int UNITS_MILES = 2;
constexpr int UNITS_MILLIMETERS = 3;
constexpr int UNITS_CENTIMETERS = 4;
constexpr int UNITS_METERS = 5;
constexpr int UNITS_KILOMETERS = 6;

// Formats a text with the Windows meaning of the wide printf conversions
// (%s and %c take wide arguments; %S, %hs and %hc narrow ones).
std::wstring FormatWindowsWide(const MCHAR* format, va_list args);

class LogSys {
public:
    struct Entry {
        DWORD type = 0;
        std::wstring title;
        std::wstring text;
    };
    LogSys() = default;
    LogSys(const LogSys&) = delete;
    LogSys& operator=(const LogSys&) = delete;
    ~LogSys();
    void LogEntry(DWORD type, BOOL dialogue, const MCHAR* title, const MCHAR* format, ...);
    // Host side: every entry from now on is appended to the file at `path`
    // (a file, made when nothing stands there, or a named pipe) as well.
    // The file is opened here, at once or not at all: a named pipe that
    // nobody reads is refused, never waited on, and so is anything that
    // cannot be opened for appending or is neither a file nor a pipe; `why`
    // then says what stands in the way and the log keeps the file it had. Nothing written to it
    // ever waits either: a pipe whose reader falls behind loses lines instead, and one whose reader
    // has gone closes the log.
    bool SetLogFile(const std::string& path, std::string& why);
    const std::vector<Entry>& Entries() const { return entries_; }
    void Clear() { entries_.clear(); }
    void SetEcho(bool echo) { echo_ = echo; }

private:
    std::vector<Entry> entries_;
    int logFile_ = -1;  // the descriptor of the log file, or -1
    bool echo_ = false;
};

class TimeChangeCallback {
public:
    virtual ~TimeChangeCallback() = default;
    virtual void TimeChanged(TimeValue t) = 0;
};

class Interface {
public:
    Interface();
    virtual ~Interface();

    // Time.
    TimeValue GetTime() const { return time_; }
    void SetTime(TimeValue t, BOOL redraw = TRUE);
    Interval GetAnimRange() const { return animRange_; }
    void SetAnimRange(Interval range);

    // Prompt line (printed when echo is on).
    void PushPrompt(const MCHAR* s);
    void PopPrompt();
    void ReplacePrompt(const MCHAR* s);
    void DisplayTempPrompt(const MCHAR* s, int msec = 1000);
    void RemoveTempPrompt();
    std::wstring CurrentPrompt() const;

    // Null while the host has switched the log off, as an application
    // session without a log answers.
    LogSys* Log() { return logAvailable_ ? &log_ : nullptr; }
    // Host side: the log exists (the default) or is missing.
    void SetLogAvailable(bool available) { logAvailable_ = available; }

    // Viewports.
    void RedrawViews(TimeValue t, DWORD vpFlags = REDRAW_NORMAL, ReferenceTarget* change = nullptr);
    void ForceCompleteRedraw(BOOL doDisabled = TRUE);
    ViewExp& GetActiveViewExp() { return viewport_; }
    void RegisterViewportDisplayCallback(BOOL preScene, ViewportDisplayCallback* callback);
    void UnRegisterViewportDisplayCallback(BOOL preScene, ViewportDisplayCallback* callback);
    void NotifyViewportDisplayCallbackChanged(BOOL, ViewportDisplayCallback*) {}
    void RegisterTimeChangeCallback(TimeChangeCallback* callback);
    void UnRegisterTimeChangeCallback(TimeChangeCallback* callback);

    // Progress bar; cancelled by the bar's button (the host's script) or Esc.
    BOOL ProgressStart(const MCHAR* title, BOOL dispBar, LPTHREAD_START_ROUTINE fn, LPVOID arg);
    void ProgressUpdate(int pct, BOOL showPct = TRUE, const MCHAR* title = nullptr);
    void ProgressEnd();
    BOOL GetCancel();
    void SetCancel(BOOL cancel) { cancel_ = cancel != FALSE; }

    BOOL GetQuietMode(BOOL checkServerMode = TRUE);
    void SetQuietMode(BOOL quiet);
    BOOL IsNetServer() { return FALSE; }

    // Scene file.
    const MSTR& GetCurFilePath() const { return filePath_; }
    MSTR GetCurFileName() const;

    // Instances and nodes.
    void* CreateInstance(SClass_ID superClass, Class_ID classId);
    INode* CreateObjectNode(Object* obj);
    INode* CreateObjectNode(Object* obj, const MCHAR* name);
    INode* GetRootNode() { return root_; }
    INode* GetINodeByHandle(ULONG handle);
    INode* GetINodeByName(const MCHAR* name);
    void DeleteNode(INode* node, BOOL redraw = TRUE, BOOL overrideSlaves = FALSE);
    // Copies or instances the nodes (offset added to each transform).
    bool CloneNodes(INodeTab& nodes, const Point3& offset, bool expandHierarchies = true,
                    CloneType cloneType = NODE_COPY, INodeTab* resultSource = nullptr,
                    INodeTab* resultTarget = nullptr);
    MSTR MakeNameUnique(const MCHAR* base);
    // Puts a modifier at stack index `modStackIndex` (0: the top) of the
    // node's stack, giving the node a derived object when it has none;
    // false without an object to modify.
    bool AddModifier(INode& node, Modifier& modifier, int modStackIndex = 0);

    // Selection.
    int GetSelNodeCount();
    INode* GetSelNode(int i);
    void SelectNode(INode* node, int clearSel = 1);
    void DeSelectNode(INode* node);
    void ClearNodeSelection(BOOL redraw = TRUE);

    // Pick mode: one at a time; a new mode ends the previous one.
    void SetPickMode(PickModeCallback* mode);
    void ClearPickMode();
    PickModeCallback* GetCurPickMode() { return pickMode_; }
    // The node under the mouse that passes the filter: in this host, the next
    // scripted pick answer when it passes.
    INode* PickNode(HWND hWnd, IPoint2 pt, PickNodeCallback* filter = nullptr);
    // Host side: lets the current pick mode pick the next scripted answer;
    // true when the mode accepted a node.
    bool RunPick();

    // Renderers: the one of a render setting, without creating one when
    // `create` is false (this host never creates one by itself).
    Renderer* GetCurrentRenderer(bool createRendererIfItDoesntExist = true);
    Renderer* GetRenderer(RenderSetting setting, bool createRendererIfItDoesntExist = true);
    // Host side: the renderer of a setting (not owned; null: none).
    void SetRenderer(RenderSetting setting, Renderer* renderer);

    // Whether the host is rendering in a way no notification reports
    // (render-to-texture, a scripted render, ...).
    BOOL IsRendering() { return hostRendering_ ? TRUE : FALSE; }

    HWND GetMAXHWnd();
    HWND GetCommandPanelHWnd();
    void SetAnimateButtonState(BOOL on) { on ? AnimateOn() : AnimateOff(); }

    // Host side.
    void SetCurFilePath(const MSTR& path) { filePath_ = path; }
    // Deletes every node and forgets undo history (with the reset notifications).
    void ResetScene();
    // Opens and closes the command panel rollouts of an object.
    void BeginEditObject(BaseObject* object);
    void EndEditObject();
    BaseObject* EditedObject() const { return edited_; }
    int RedrawCount() const { return redrawCount_; }
    const std::vector<std::wstring>& PromptHistory() const { return promptHistory_; }
    void SetPromptEcho(bool echo) { promptEcho_ = echo; }
    void SetCancelAfterUpdates(int updates) { cancelAfter_ = updates; }
    int ProgressUpdateCount() const { return progressUpdates_; }
    bool ProgressActive() const { return progressActive_; }
    std::vector<INode*> AllNodes();
    // Pick mode: the next node the user picks (the host's script says which);
    // null when none is scripted, as when the user cancels the pick.
    void PushPickAnswer(INode* node) { pickAnswers_.push_back(node); }
    INode* TakePickAnswer();
    // Drawing every node and display callback on redraw can be switched off.
    void SetDrawOnRedraw(bool on) { drawOnRedraw_ = on; }
    void SetHostRendering(bool on) { hostRendering_ = on; }

private:
    void CollectNodes(INode* node, std::vector<INode*>& out);
    void DrawScene(TimeValue t);
    void ForgetNode(INode* node);

    TimeValue time_ = 0;
    Interval animRange_;
    std::vector<std::wstring> promptStack_;
    std::wstring tempPrompt_;
    std::vector<std::wstring> promptHistory_;
    bool promptEcho_ = false;
    LogSys log_;
    bool logAvailable_ = true;
    ViewExp viewport_;
    std::vector<ViewportDisplayCallback*> displayCallbacks_;
    std::vector<TimeChangeCallback*> timeCallbacks_;
    int redrawCount_ = 0;
    bool drawOnRedraw_ = true;
    bool drawing_ = false;
    bool cancel_ = false;
    bool progressActive_ = false;
    int progressUpdates_ = 0;
    int cancelAfter_ = -1;
    MSTR filePath_;
    INode* root_ = nullptr;
    ULONG nextHandle_ = 1;
    std::vector<INode*> selection_;
    HWND mainWindow_ = nullptr;
    HWND commandPanel_ = nullptr;
    BaseObject* edited_ = nullptr;
    std::vector<INode*> pickAnswers_;
    PickModeCallback* pickMode_ = nullptr;
    Renderer* renderers_[3] = {nullptr, nullptr, nullptr};
    bool hostRendering_ = false;
};

class IObjParam : public Interface {};
using Interface7 = Interface;
using Interface17 = Interface;

Interface* GetCOREInterface();
Interface7* GetCOREInterface7();
IObjParam* GetObjParam();

// Scene-wide settings.
int GetTicksPerFrame();
void SetTicksPerFrame(int ticks);
// Host side: stores any value, 0 and below included, as a damaged scene
// could; the frame rate is then 0.
void ForceTicksPerFrame(int ticks);
int GetFrameRate();
void SetFrameRate(int framesPerSecond);
// The length of one scene unit in the given unit type.
double GetSystemUnitScale(int type);
void GetSystemUnitInfo(int* type, float* scale);
void SetSystemUnitInfo(int type, float scale);
double GetMasterScale(int type);
