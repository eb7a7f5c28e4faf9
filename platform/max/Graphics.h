#pragma once
// Viewport stand-in: a graphics window that draws lines, markers and text and
// hit-tests them against a hit region in screen space, and the viewport
// (ViewExp) and render view (View) that object code receives. Like the
// application's viewport, the window keeps nothing of a primitive once it is
// drawn, only counts of what it drew; a test that reads what was drawn asks
// the window to keep a record of every primitive (KeepRecords).

#include <string>
#include <vector>

#include "platform/max/Matrix3.h"

class INode;

// Render limits.
constexpr DWORD GW_WIREFRAME = 0x0001;
constexpr DWORD GW_ILLUM = 0x0002;
constexpr DWORD GW_FLAT = 0x0004;
constexpr DWORD GW_Z_BUFFER = 0x0020;
constexpr DWORD GW_PICK = 0x1000;

enum ColorType { LINE_COLOR = 0, FILL_COLOR, TEXT_COLOR, CLEAR_COLOR };
enum MarkerType {
    POINT_MRKR = 0,
    HOLLOW_BOX_MRKR,
    PLUS_SIGN_MRKR,
    ASTERISK_MRKR,
    X_MRKR,
    BIG_BOX_MRKR,
    CIRCLE_MRKR,
    TRIANGLE_MRKR,
    DIAMOND_MRKR,
    SM_HOLLOW_BOX_MRKR,
    SM_CIRCLE_MRKR,
    SM_TRIANGLE_MRKR,
    SM_DIAMOND_MRKR,
    DOT_MRKR,
    SM_DOT_MRKR
};

// Hit regions.
constexpr int POINT_RGN = 0x0001;
constexpr int RECT_RGN = 0x0002;
constexpr int CIRCLE_RGN = 0x0004;

struct HitRegion {
    int type = POINT_RGN;
    int crossing = TRUE;
    int epsilon = 4;
    POINT pt;
    RECT rect;
};
void MakeHitRegion(HitRegion& region, int type, int crossing, int epsilon, IPoint2* points);

// One drawn primitive, kept only by a window asked to keep records.
struct DrawRecord {
    enum Kind { kPolyline, kMarker, kText, kSegment } kind = kPolyline;
    std::vector<Point3> points;       // as passed, in the transform's space
    std::vector<Point3> worldPoints;  // after the transform
    Point3 color;
    bool closed = false;
    MarkerType marker = POINT_MRKR;
    std::wstring text;
    DWORD rndLimits = 0;
    Matrix3 transform;
};

class GraphicsWindow {
public:
    GraphicsWindow();
    void setTransform(const Matrix3& m) { transform_ = m; }
    Matrix3 getTransform() const { return transform_; }
    void setColor(ColorType type, float r, float g, float b);
    void setColor(ColorType type, const Point3& c) { setColor(type, c.x, c.y, c.z); }
    void setRndLimits(DWORD limits) { rndLimits_ = limits; }
    DWORD getRndLimits() const { return rndLimits_; }
    void polyline(int count, Point3* xyz, Point3* rgb, int closed, int* edgeVis);
    void marker(Point3* xyz, MarkerType type);
    void text(Point3* xyz, const MCHAR* s);
    void startMarkers() {}
    void endMarkers() {}
    void startSegments() {}
    void segment(Point3* xyz, int visible);
    void endSegments() {}

    void setHitRegion(HitRegion* region);
    void clearHitCode() { hit_ = false, hitDistance_ = 1e30f; }
    BOOL checkHitCode() const { return hit_ ? TRUE : FALSE; }
    float getHitDistance() const { return hitDistance_; }

    // World to screen: the viewport's affine transform, then an orthographic
    // projection with `pixelsPerUnit`, the screen centre at the view origin,
    // y pointing down.
    void SetView(const Matrix3& worldToView, int width, int height, float pixelsPerUnit);
    POINT WorldToScreen(const Point3& world) const;
    int getWinSizeX() const { return width_; }
    int getWinSizeY() const { return height_; }

    // Host side: what was drawn since the last clear (hit-test drawing in pick
    // mode is neither counted nor recorded). The records stay empty unless
    // the window keeps them: a viewport that draws the wire of a surface of a
    // million faces every frame would otherwise hold a record of each.
    struct DrawCounts {
        size_t polylines = 0;
        size_t segments = 0;
        size_t markers = 0;
        size_t texts = 0;
        size_t points = 0;
    };
    void KeepRecords(bool keep) { keepRecords_ = keep; }
    const DrawCounts& Counts() const { return counts_; }
    const std::vector<DrawRecord>& Records() const { return records_; }
    // Clears the counts and the records, and gives the records' memory back.
    void ClearRecords();
    Point3 LineColor() const { return lineColor_; }

private:
    void Record(DrawRecord::Kind kind, const Point3* xyz, int count, bool closed);
    void Count(DrawRecord::Kind kind, int count);
    void HitTestPoints(const std::vector<Point3>& world, bool closed);

    Matrix3 transform_;
    Matrix3 worldToView_;
    int width_ = 640;
    int height_ = 480;
    float pixelsPerUnit_ = 1.f;
    DWORD rndLimits_ = GW_WIREFRAME | GW_Z_BUFFER;
    Point3 lineColor_{1.f, 1.f, 1.f};
    HitRegion region_;
    bool hasRegion_ = false;
    bool hit_ = false;
    float hitDistance_ = 1e30f;
    bool keepRecords_ = false;
    DrawCounts counts_;
    std::vector<DrawRecord> records_;
};

class ViewExp {
public:
    virtual ~ViewExp() = default;
    virtual BOOL IsAlive() { return alive_ ? TRUE : FALSE; }
    virtual GraphicsWindow* getGW() { return &gw_; }
    // The world point under the screen position on the construction plane
    // (the world XY plane seen through this view).
    virtual Point3 SnapPoint(const IPoint2& in, IPoint2& out, Matrix3* plane = nullptr,
                             DWORD flags = 0);
    virtual Point3 GetPointOnCP(const IPoint2& screen);
    virtual void GetAffineTM(Matrix3& tm) { tm = worldToView_; }
    virtual BOOL IsPerspView() { return FALSE; }

    // The camera node the view looks through, or null for a plain view.
    virtual INode* GetViewCamera() { return viewCamera_; }

    // The node the last pick found (pick mode).
    virtual INode* GetClosestHit() { return closestHit_; }
    virtual void ClearHitList() { closestHit_ = nullptr; }

    // Host side.
    void SetAlive(bool alive) { alive_ = alive; }
    void SetClosestHit(INode* node) { closestHit_ = node; }
    void SetViewCamera(INode* camera) { viewCamera_ = camera; }
    void SetView(const Matrix3& worldToView, int width, int height, float pixelsPerUnit);
    float PixelsPerUnit() const { return pixelsPerUnit_; }

private:
    bool alive_ = true;
    INode* closestHit_ = nullptr;
    INode* viewCamera_ = nullptr;
    GraphicsWindow gw_;
    Matrix3 worldToView_;
    int width_ = 640;
    int height_ = 480;
    float pixelsPerUnit_ = 1.f;
};

// The view a render mesh is built for.
constexpr int PROJ_PERSPECTIVE = 0;
constexpr int PROJ_PARALLEL = 1;
class View {
public:
    virtual ~View() = default;
    virtual Point2 ViewToScreen(Point3 p) { return Point2(p.x, p.y); }
    virtual BOOL CheckForRenderAbort() { return FALSE; }
    Matrix3 worldToView;
    Matrix3 affineTM;
    int projType = PROJ_PERSPECTIVE;
    float fov = 0.785398f;
    float pixelSize = 1.f;
    int screenW = 640;
    int screenH = 480;
    int flags = 0;
};

class ViewportDisplayCallback {
public:
    virtual ~ViewportDisplayCallback() = default;
    virtual void Display(TimeValue t, ViewExp* vpt, int flags) = 0;
    virtual void GetViewportRect(TimeValue, ViewExp*, RECT*) {}
    virtual BOOL Foreground() { return FALSE; }
};
