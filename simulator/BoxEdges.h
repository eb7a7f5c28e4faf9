#pragma once
// Wire boxes of the plug-in's viewport glyphs: the eight corners of a box,
// bottom face first (counter-clockwise from -x -y), and its twelve edges.

#include "platform/max/Graphics.h"

struct BoxCorners {
    Point3 corner[8];
};

inline BoxCorners MakeBoxCorners(const Point3& low, const Point3& high) {
    return {{{low.x, low.y, low.z},
             {high.x, low.y, low.z},
             {high.x, high.y, low.z},
             {low.x, high.y, low.z},
             {low.x, low.y, high.z},
             {high.x, low.y, high.z},
             {high.x, high.y, high.z},
             {low.x, high.y, high.z}}};
}

inline void DrawBoxEdges(GraphicsWindow* gw, const BoxCorners& box) {
    constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                   {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& edge : kEdges) {
        Point3 line[2] = {box.corner[edge[0]], box.corner[edge[1]]};
        gw->polyline(2, line, nullptr, FALSE, nullptr);
    }
}
