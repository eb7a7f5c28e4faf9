/*
 * Keeps a triangle mesh in vectors, with faces referring to vertices by index. The vertex and face
 * arrays are public and can be written directly, while map channels and normals are private and go
 * through methods. Direct writes do not refresh the normals, so the writer has to invalidate or
 * rebuild them. Copying a mesh copies all its arrays.
 */
#pragma once
// Triangle mesh: vertices, faces with smoothing groups and material ids, map
// channels (each its own vertices and faces) and vertex normals.

#include <vector>

#include "platform/max/Matrix3.h"

using MtlID = unsigned short;
using UVVert = Point3;
using VertColor = Point3;

class Face {
public:
    // A new face has all corners at vertex 0, so it has no area until setVerts is called.
    DWORD v[3] = {0, 0, 0};
    DWORD smGroup = 0;
    DWORD flags = 0;
    void setVerts(DWORD a, DWORD b, DWORD c) { v[0] = a, v[1] = b, v[2] = c; }
    void setSmGroup(DWORD group) { smGroup = group; }
    MtlID getMatID() const { return matId_; }
    void setMatID(MtlID id) { matId_ = id; }
    void setEdgeVisFlags(int, int, int) {}
    DWORD getVert(int i) const { return v[i]; }

private:
    MtlID matId_ = 0;
};

class TVFace {
public:
    DWORD t[3] = {0, 0, 0};
    void setTVerts(DWORD a, DWORD b, DWORD c) { t[0] = a, t[1] = b, t[2] = c; }
};

class MeshMap {
public:
    std::vector<UVVert> tv;
    std::vector<TVFace> tf;
    // Kept apart from the array sizes, so a channel can be switched on while it still has no map
    // vertices.
    bool supported = false;
    int getNumVerts() const { return static_cast<int>(tv.size()); }
    int getNumFaces() const { return static_cast<int>(tf.size()); }
};

class Mesh {
public:
    std::vector<Point3> verts;
    std::vector<Face> faces;

    BOOL setNumVerts(int n, BOOL keep = FALSE);
    BOOL setNumFaces(int n, BOOL keep = FALSE);
    int getNumVerts() const { return static_cast<int>(verts.size()); }
    int getNumFaces() const { return static_cast<int>(faces.size()); }
    // The index is not checked, and existing normals stay as they were; follow a batch of edits
    // with InvalidateGeomCache or buildNormals.
    void setVert(int i, const Point3& p) { verts[i] = p; }
    void setVert(int i, float x, float y, float z) { verts[i] = Point3(x, y, z); }
    Point3& getVert(int i) { return verts[i]; }
    const Point3& getVert(int i) const { return verts[i]; }

    // Map channels 0 (vertex colour) to 99.
    static constexpr int kMaxMaps = 100;
    int getNumMaps() const { return static_cast<int>(maps_.size()); }
    // Here n is a count, so 100 is accepted although the highest channel is 99. A count out of
    // range changes nothing.
    void setNumMaps(int n, BOOL keep = TRUE);
    void setMapSupport(int channel, BOOL support = TRUE);
    BOOL mapSupport(int channel) const;
    void setNumMapVerts(int channel, int n, BOOL keep = FALSE);
    void setNumMapFaces(int channel, int n, BOOL keep = FALSE);
    int getNumMapVerts(int channel) const;
    UVVert* mapVerts(int channel);
    TVFace* mapFaces(int channel);
    void setMapVert(int channel, int i, const UVVert& v);
    MeshMap& Map(int channel);

    // Area-weighted vertex normals; face normals are unit length.
    void buildNormals();
    // Call this only while hasNormals() is true, since the array is empty before buildNormals and
    // after an invalidation.
    Point3& getNormal(int vertex) { return normals_[vertex]; }
    Point3 getFaceNormal(int face) const;
    // Comparing sizes also catches vertices added or removed directly in verts, but not vertices
    // that were moved.
    bool hasNormals() const { return normals_.size() == verts.size() && !verts.empty(); }

    void InvalidateGeomCache();
    void InvalidateTopologyCache();
    // Counts cache invalidations, so tests can see that geometry was rebuilt.
    int GeomCacheGeneration() const { return geomGeneration_; }
    Box3 getBoundingBox(Matrix3* tm = nullptr) const;
    void buildBoundingBox() {}
    void FreeAll();
    void DeepCopy(const Mesh& from) { *this = from; }

private:
    // Channels 0 and 1 exist from the start but are unsupported until switched on.
    std::vector<MeshMap> maps_ = std::vector<MeshMap>(2);
    std::vector<Point3> normals_;
    int geomGeneration_ = 0;
};
