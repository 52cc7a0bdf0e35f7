/*
 * Vector products, and the frame axes read as columns of a rotation matrix.
 */
#include "mathcore/transform.h"

namespace mathcore {

void Point::crossProduct(const Point& b, Point& out) const {
    // All three components are computed before the first write, because out may be this or b.
    const double cx = y * b.z - z * b.y;
    const double cy = z * b.x - x * b.z;
    const double cz = x * b.y - y * b.x;
    out.x = cx;
    out.y = cy;
    out.z = cz;
}

double Point::dotProduct(const Point& b) const { return x * b.x + y * b.y + z * b.z; }

// Fixing the column and walking the rows yields an axis.
void RotationMatrix::getVectorN(Point& out) const { out = Point{m[0][0], m[1][0], m[2][0]}; }

void RotationMatrix::getVectorS(Point& out) const { out = Point{m[0][1], m[1][1], m[2][1]}; }

void RotationMatrix::getVectorA(Point& out) const { out = Point{m[0][2], m[1][2], m[2][2]}; }

}  // namespace mathcore
