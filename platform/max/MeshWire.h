#pragma once
// The wire view of a mesh that objects without a display of their own draw:
// every face edge as a closed three-point line, in the window's transform.

#include "platform/max/Graphics.h"
#include "platform/max/Mesh.h"

void DrawMeshWire(GraphicsWindow* gw, Mesh& mesh);
