#!/usr/bin/env python3
"""Coefficients of Q(t) = erfc(t/sqrt 2)/2 on the quarters of [0, 5.5].

On each of [0, 1.375], [1.375, 2.75], [2.75, 4.125] and [4.125, 5.5], the
polynomial of degree 12 in s = (2t - (a + b))/(b - a) that interpolates Q at
the 13 Chebyshev points, in powers of s, and its largest error (evaluated by
Horner's rule in double precision) on a grid of 20000 points.  Needs mpmath.
"""
from mpmath import mp, mpf, erfc, sqrt, cos, pi

mp.dps = 50
DEGREE = 12
EDGES = [0.0, 1.375, 2.75, 4.125, 5.5]


def q(t):
    return erfc(t / sqrt(2)) / 2


def interpolant(a, b):
    n = DEGREE + 1
    nodes = [cos(pi * (k + mpf(1) / 2) / n) for k in range(n)]
    m = mp.matrix(n, n)
    for i, s in enumerate(nodes):
        for j in range(n):
            m[i, j] = s**j
    c = mp.lu_solve(m, mp.matrix([q(a + (b - a) * (s + 1) / 2) for s in nodes]))
    return [float(c[j]) for j in range(n)]


def largest_error(a, b, coef, points=20000):
    worst = 0.0
    for i in range(points + 1):
        t = a + (b - a) * i / points
        s = t * (2.0 / 1.375) - (a + b) / 1.375
        p = coef[-1]
        for c in reversed(coef[:-1]):
            p = p * s + c
        worst = max(worst, abs(p - float(q(mpf(t)))))
    return worst


table = []
for a, b in zip(EDGES[:-1], EDGES[1:]):
    coef = interpolant(mpf(a), mpf(b))
    print('// [%g, %g]: largest error %.2e' % (a, b, largest_error(a, b, coef)))
    table.append(coef)
print('constexpr double kQuarters[%d][4] = {' % (DEGREE + 1))
for k in range(DEGREE + 1):
    print('    {%s},' % ', '.join(repr(table[i][k]) for i in range(4)))
print('};')
