/*
 * Gives a scalar-templated routine its value and N partial derivatives in one pass, once the
 * caller has seeded d on its inputs.
 */
#pragma once

// Forward-mode dual numbers with N derivative directions: a value and its
// exact first partial derivatives, carried through + - *.

namespace inertix_expr {

template <int N>
struct Dual {
    double v;
    double d[N];

    // Leaves v and d indeterminate; the operators below fill both before returning.
    Dual() = default;
    // Makes a constant; for an independent variable the caller then sets its own d entry.
    explicit Dual(double x) : v(x) {
        for (int i = 0; i < N; ++i) d[i] = 0.0;
    }
};

template <int N>
inline Dual<N> operator+(const Dual<N>& a, const Dual<N>& b) {
    Dual<N> r;
    r.v = a.v + b.v;
    for (int i = 0; i < N; ++i) r.d[i] = a.d[i] + b.d[i];
    return r;
}

template <int N>
inline Dual<N> operator-(const Dual<N>& a, const Dual<N>& b) {
    Dual<N> r;
    r.v = a.v - b.v;
    for (int i = 0; i < N; ++i) r.d[i] = a.d[i] - b.d[i];
    return r;
}

template <int N>
inline Dual<N> operator-(const Dual<N>& a) {
    Dual<N> r;
    r.v = -a.v;
    for (int i = 0; i < N; ++i) r.d[i] = -a.d[i];
    return r;
}

template <int N>
inline Dual<N> operator*(const Dual<N>& a, const Dual<N>& b) {
    Dual<N> r;
    r.v = a.v * b.v;
    // Product rule: squaring v = 3 with d = 1 gives 1*3 + 3*1 = 6.
    for (int i = 0; i < N; ++i) r.d[i] = a.d[i] * b.v + a.v * b.d[i];
    return r;
}

// A plain factor has no derivative, so it only scales d.
template <int N>
inline Dual<N> operator*(double k, const Dual<N>& a) {
    Dual<N> r;
    r.v = k * a.v;
    for (int i = 0; i < N; ++i) r.d[i] = k * a.d[i];
    return r;
}

template <int N>
inline Dual<N> operator*(const Dual<N>& a, double k) {
    return k * a;
}

}  // namespace inertix_expr
