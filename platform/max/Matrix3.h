#pragma once
// 3x4 transform matrix with row vectors (a point is a row: p' = p * M; rows
// 0 to 2 are the images of the axes, row 3 the translation) and quaternions.

#include "platform/max/MaxTypes.h"

class Quat;

class Matrix3 {
public:
    Matrix3() { IdentityMatrix(); }
    explicit Matrix3(bool identity) {
        if (identity)
            IdentityMatrix();
    }
    Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3) {
        rows_[0] = r0, rows_[1] = r1, rows_[2] = r2, rows_[3] = r3;
    }

    void IdentityMatrix();
    void Zero();
    bool IsIdentity() const;
    Point3 GetRow(int i) const { return rows_[i]; }
    void SetRow(int i, const Point3& p) { rows_[i] = p; }
    Point3& operator[](int i) { return rows_[i]; }
    const Point3& operator[](int i) const { return rows_[i]; }
    Point3 GetTrans() const { return rows_[3]; }
    void SetTrans(const Point3& p) { rows_[3] = p; }
    void NoTrans() { rows_[3] = Point3(0.f, 0.f, 0.f); }

    // Appends a transform applied after this one.
    void Translate(const Point3& p) { rows_[3] += p; }
    void Scale(const Point3& s, bool transToo = false);
    void RotateX(float angle);
    void RotateY(float angle);
    void RotateZ(float angle);
    // Prepends a transform applied before this one.
    void PreTranslate(const Point3& p);
    void PreRotateZ(float angle);
    void PreScale(const Point3& s);

    Point3 PointTransform(const Point3& p) const;
    Point3 VectorTransform(const Point3& v) const;
    Matrix3 operator*(const Matrix3& o) const;  // this first, then o
    Matrix3& operator*=(const Matrix3& o) { return *this = *this * o; }
    bool operator==(const Matrix3& o) const;
    bool Equals(const Matrix3& o, float epsilon = 1e-5f) const;
    float Determinant() const;

private:
    Point3 rows_[4];
};

inline Point3 operator*(const Point3& p, const Matrix3& m) {
    return m.PointTransform(p);
}
inline Point3 VectorTransform(const Matrix3& m, const Point3& v) {
    return m.VectorTransform(v);
}
inline Point3 VectorTransform(const Point3& v, const Matrix3& m) {
    return m.VectorTransform(v);
}
Matrix3 Inverse(const Matrix3& m);
Matrix3 TransMatrix(const Point3& p);
Matrix3 ScaleMatrix(const Point3& s);
Matrix3 RotateXMatrix(float angle);
Matrix3 RotateYMatrix(float angle);
Matrix3 RotateZMatrix(float angle);
Box3 operator*(const Box3& box, const Matrix3& m);

class Quat {
public:
    float x = 0, y = 0, z = 0, w = 1;
    Quat() = default;
    Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    explicit Quat(const Matrix3& m);  // rotation part of an orthogonal matrix
    void Identity() { x = y = z = 0, w = 1; }
    void MakeMatrix(Matrix3& m, bool clearTrans = true) const;
    Quat Normalize() const;
    bool operator==(const Quat& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    Quat operator*(const Quat& o) const;
};
Quat Slerp(const Quat& a, const Quat& b, float t);
Quat QFromAngAxis(float angle, const Point3& axis);

// Splits a matrix into translation, rotation and scale (no shear), and joins them.
struct AffineParts {
    Point3 t;
    Quat q;
    Point3 k{1.f, 1.f, 1.f};
};
void decomp_affine(const Matrix3& m, AffineParts* parts);
Matrix3 ComposeMatrix(const AffineParts& parts);
