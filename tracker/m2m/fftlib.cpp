// The transforms of tracker/m2m/fftlib.h. The complex and real transforms
// are split-radix-4 butterflies over a bit-reversed array with tables of
// cosines and sines made once per size; everything is single precision
// except the table values, computed in double and stored as floats.
#include "tracker/m2m/fftlib.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The bit-reversal offsets of both permutations: m offsets in ip, and the
// length l they leave.
void bit_reversal_table(int n, int* ip, int* m_out, int* l_out) {
    // n counts floats, two per complex element, and must be a power of two. For n = 32 the loop
    // runs once and leaves l = 16, m = 2, so 8m equals l; for n = 16 it leaves l = 8, m = 2, so 8m
    // is twice l. bit_reverse chooses its branch by that difference.
    int l = n, m = 1;
    ip[0] = 0;
    while ((m << 3) < l) {
        l >>= 1;
        // Each pass doubles the table by repeating it shifted by the halved l; n = 64 gives 0, 32,
        // 16, 48.
        for (int j = 0; j < m; j++) ip[m + j] = ip[j] + l;
        m <<= 1;
    }
    *m_out = m;
    *l_out = l;
}

// The bit-reversal permutation of the complex data; with Conj it also
// conjugates every element (the backward transform's first step).
template <bool Conj>
void bit_reverse(int n, int* ip, float* a) {
    int j, j1, k, k1, l, m, m2;
    float xr, xi, yr, yi;
    // The offsets are rebuilt on every call, so ip needs no contents beforehand and may serve
    // arrays of different sizes in turn.
    bit_reversal_table(n, ip, &m, &l);
    m2 = 2 * m;
    // With Conj the sign changes while the pair moves, so swapped elements must not be passed to
    // conj as well.
    auto swap = [&](int p, int q) {
        xr = a[p];
        xi = Conj ? -a[p + 1] : a[p + 1];
        yr = a[q];
        yi = Conj ? -a[q + 1] : a[q + 1];
        a[p] = yr;
        a[p + 1] = yi;
        a[q] = xr;
        a[q + 1] = xi;
    };
    // The elements the permutation leaves in place are conjugated alone.
    auto conj = [&](int p) {
        if constexpr (Conj) a[p + 1] = -a[p + 1];
    };
    // Here each pair (j, k) stands for four exchanges. With n = 8, m is 1 and the inner loop is
    // empty: offsets 2 and 4 trade places, while 0 and 6 stay and are only conjugated.
    if ((m << 3) == l) {
        for (k = 0; k < m; k++) {
            for (j = 0; j < k; j++) {
                j1 = 2 * j + ip[k];
                k1 = 2 * k + ip[j];
                swap(j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swap(j1, k1);
                j1 += m2;
                k1 -= m2;
                swap(j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swap(j1, k1);
            }
            k1 = 2 * k + ip[k];
            conj(k1);
            j1 = k1 + m2;
            k1 = j1 + m2;
            swap(j1, k1);
            conj(k1 + m2);
        }
    } else {
        // Row k = 0 has no exchanges, so its two fixed elements are handled before the loop. For n
        // = 16 those are offsets 0 and 4; k = 1 then swaps 8 with 2 and 12 with 6, and leaves 10
        // and 14 in place.
        conj(0);
        conj(m2);
        for (k = 1; k < m; k++) {
            for (j = 0; j < k; j++) {
                j1 = 2 * j + ip[k];
                k1 = 2 * k + ip[j];
                swap(j1, k1);
                j1 += m2;
                k1 += m2;
                swap(j1, k1);
            }
            k1 = 2 * k + ip[k];
            conj(k1);
            conj(k1 + m2);
        }
    }
}

void bitrv2(int n, int* ip, float* a) { bit_reverse<false>(n, ip, a); }
void bitrv2conj(int n, int* ip, float* a) { bit_reverse<true>(n, ip, a); }

// Fills w with nw / 2 cosine and sine pairs for evenly spaced angles from 0 to just short of pi/2,
// then puts them in the bit-reversed order in which the butterflies read them. For nw = 8 the
// angles 0, pi/8, pi/4, 3pi/8 end up as 0, pi/4, pi/8, 3pi/8. With nw of 2 or less w is left
// untouched, since transforms of up to 8 floats use no factors from it.
void makewt(int nw, int* ip, float* w) {
    ip[0] = nw;
    // The cosine table lies directly behind this one, at w + nw, so a new nw invalidates it.
    // Resetting its recorded size to 1 makes rdft build it again for any n above 4.
    ip[1] = 1;
    if (nw > 2) {
        int nwh = nw >> 1;
        float delta = static_cast<float>(std::atan(1.0) / nwh);
        w[0] = 1;
        w[1] = 0;
        w[nwh] = static_cast<float>(std::cos(static_cast<double>(delta * static_cast<float>(nwh))));
        w[nwh + 1] = w[nwh];
        if (nwh > 2) {
            for (int j = 2; j < nwh; j += 2) {
                // The product is rounded to float before the cosine is taken in double;
                // multiplying in double instead could change the last bits of the table.
                double angle = delta * static_cast<float>(j);
                float x = static_cast<float>(std::cos(angle));
                float y = static_cast<float>(std::sin(angle));
                w[j] = x;
                w[j + 1] = y;
                // The mirrored entry is for pi/2 minus the angle, whose cosine and sine are these
                // two values exchanged.
                w[nw - j] = y;
                w[nw - j + 1] = x;
            }
            // ip[0] and ip[1] hold the table sizes, so the offsets start at ip + 2.
            bitrv2(nw, ip + 2, w);
        }
    }
}

// One table serves for both functions: c[j] is half the cosine of j * pi / (2 * nc), and c[nc - j]
// is half the sine of the same angle. c[0] is the exception, a cosine that is not halved; rftfsub
// and rftbsub don't read it.
void makect(int nc, int* ip, float* c) {
    ip[1] = nc;
    if (nc > 1) {
        int nch = nc >> 1;
        float delta = static_cast<float>(std::atan(1.0) / nch);
        c[0] = static_cast<float>(std::cos(static_cast<double>(delta * static_cast<float>(nch))));
        c[nch] = 0.5f * c[0];
        for (int j = 1; j < nch; j++) {
            double angle = delta * static_cast<float>(j);
            c[j] = static_cast<float>(0.5 * std::cos(angle));
            c[nc - j] = static_cast<float>(0.5 * std::sin(angle));
        }
    }
}

// First radix-4 pass, on groups of four adjacent complex elements. It touches a[0] to a[15] before
// its loop, so n must be at least 16, which cft_stages ensures.
void cft1st(int n, float* a, const float* w) {
    int j, k1, k2;
    float wk1r, wk1i, wk2r, wk2i, wk3r, wk3i;
    float x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
    x0r = a[0] + a[2];
    x0i = a[1] + a[3];
    x1r = a[0] - a[2];
    x1i = a[1] - a[3];
    x2r = a[4] + a[6];
    x2i = a[5] + a[7];
    x3r = a[4] - a[6];
    x3i = a[5] - a[7];
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    a[4] = x0r - x2r;
    a[5] = x0i - x2i;
    // This is x1 + i * x3, a quarter turn done by exchanging parts instead of multiplying. Its
    // sign gives the whole transform the kernel exp(+2 pi i jk / N), where N = n / 2 is the number
    // of complex elements.
    a[2] = x1r - x3i;
    a[3] = x1i + x3r;
    a[6] = x1r + x3i;
    a[7] = x1i - x3r;
    // w[2] is cos(pi/4), which equals sin(pi/4), so the second group's factors at pi/4 and 3pi/4
    // need only this one number. Its factor at pi/2 is again a plain exchange of parts.
    wk1r = w[2];
    x0r = a[8] + a[10];
    x0i = a[9] + a[11];
    x1r = a[8] - a[10];
    x1i = a[9] - a[11];
    x2r = a[12] + a[14];
    x2i = a[13] + a[15];
    x3r = a[12] - a[14];
    x3i = a[13] - a[15];
    a[8] = x0r + x2r;
    a[9] = x0i + x2i;
    a[12] = x2i - x0i;
    a[13] = x0r - x2r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[10] = wk1r * (x0r - x0i);
    a[11] = wk1r * (x0r + x0i);
    x0r = x3i + x1r;
    x0i = x3r - x1i;
    a[14] = wk1r * (x0i - x0r);
    a[15] = wk1r * (x0i + x0r);
    k1 = 0;
    for (j = 16; j < n; j += 16) {
        k1 += 2;
        k2 = 2 * k1;
        wk2r = w[k1];
        wk2i = w[k1 + 1];
        wk1r = w[k2];
        wk1i = w[k2 + 1];
        // The third factor is derived, not stored. With wk1 at angle t and wk2 at 2t, cos 3t = cos
        // t - 2 sin 2t sin t and sin 3t = 2 sin 2t cos t - sin t.
        wk3r = wk1r - 2 * wk2i * wk1i;
        wk3i = 2 * wk2i * wk1r - wk1i;
        x0r = a[j] + a[j + 2];
        x0i = a[j + 1] + a[j + 3];
        x1r = a[j] - a[j + 2];
        x1i = a[j + 1] - a[j + 3];
        x2r = a[j + 4] + a[j + 6];
        x2i = a[j + 5] + a[j + 7];
        x3r = a[j + 4] - a[j + 6];
        x3i = a[j + 5] - a[j + 7];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        x0r -= x2r;
        x0i -= x2i;
        a[j + 4] = wk2r * x0r - wk2i * x0i;
        a[j + 5] = wk2r * x0i + wk2i * x0r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j + 2] = wk1r * x0r - wk1i * x0i;
        a[j + 3] = wk1r * x0i + wk1i * x0r;
        x0r = x1r + x3i;
        x0i = x1i - x3r;
        a[j + 6] = wk3r * x0r - wk3i * x0i;
        a[j + 7] = wk3r * x0i + wk3i * x0r;
        // In bit-reversed order the next pair lies pi/4 further on. Its square is therefore wk2
        // turned by a quarter, (-wk2i, wk2r), which is why wk2r takes the place of the sine below
        // and no new wk2 is loaded.
        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        x0r = a[j + 8] + a[j + 10];
        x0i = a[j + 9] + a[j + 11];
        x1r = a[j + 8] - a[j + 10];
        x1i = a[j + 9] - a[j + 11];
        x2r = a[j + 12] + a[j + 14];
        x2i = a[j + 13] + a[j + 15];
        x3r = a[j + 12] - a[j + 14];
        x3i = a[j + 13] - a[j + 15];
        a[j + 8] = x0r + x2r;
        a[j + 9] = x0i + x2i;
        x0r -= x2r;
        x0i -= x2i;
        a[j + 12] = -wk2i * x0r - wk2r * x0i;
        a[j + 13] = -wk2i * x0i + wk2r * x0r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j + 10] = wk1r * x0r - wk1i * x0i;
        a[j + 11] = wk1r * x0i + wk1i * x0r;
        x0r = x1r + x3i;
        x0i = x1i - x3r;
        a[j + 14] = wk3r * x0r - wk3i * x0i;
        a[j + 15] = wk3r * x0i + wk3i * x0r;
    }
}

// The same butterfly as cft1st, with the four inputs l floats apart and blocks of m = 4 * l
// floats. For n = 128 and l = 8 the blocks start at 0 (no factors), 32 (factors at multiples of
// pi/4), and 64 and 96, which the last loop takes as a pair.
void cftmdl(int n, int l, float* a, const float* w) {
    int j, j1, j2, j3, k, k1, k2, m, m2;
    float wk1r, wk1i, wk2r, wk2i, wk3r, wk3i;
    float x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
    m = l << 2;
    for (j = 0; j < l; j += 2) {
        j1 = j + l;
        j2 = j1 + l;
        j3 = j2 + l;
        x0r = a[j] + a[j1];
        x0i = a[j + 1] + a[j1 + 1];
        x1r = a[j] - a[j1];
        x1i = a[j + 1] - a[j1 + 1];
        x2r = a[j2] + a[j3];
        x2i = a[j2 + 1] + a[j3 + 1];
        x3r = a[j2] - a[j3];
        x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x0r - x2r;
        a[j2 + 1] = x0i - x2i;
        a[j1] = x1r - x3i;
        a[j1 + 1] = x1i + x3r;
        a[j3] = x1r + x3i;
        a[j3 + 1] = x1i - x3r;
    }
    wk1r = w[2];
    for (j = m; j < l + m; j += 2) {
        j1 = j + l;
        j2 = j1 + l;
        j3 = j2 + l;
        x0r = a[j] + a[j1];
        x0i = a[j + 1] + a[j1 + 1];
        x1r = a[j] - a[j1];
        x1i = a[j + 1] - a[j1 + 1];
        x2r = a[j2] + a[j3];
        x2i = a[j2 + 1] + a[j3 + 1];
        x3r = a[j2] - a[j3];
        x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x2i - x0i;
        a[j2 + 1] = x0r - x2r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j1] = wk1r * (x0r - x0i);
        a[j1 + 1] = wk1r * (x0r + x0i);
        x0r = x3i + x1r;
        x0i = x3r - x1i;
        a[j3] = wk1r * (x0i - x0r);
        a[j3 + 1] = wk1r * (x0i + x0r);
    }
    // k1 advances by one table pair for every two blocks, and k2 = 2 * k1 finds the two pairs at
    // half its angle, one for each block.
    k1 = 0;
    m2 = 2 * m;
    for (k = m2; k < n; k += m2) {
        k1 += 2;
        k2 = 2 * k1;
        wk2r = w[k1];
        wk2i = w[k1 + 1];
        wk1r = w[k2];
        wk1i = w[k2 + 1];
        wk3r = wk1r - 2 * wk2i * wk1i;
        wk3i = 2 * wk2i * wk1r - wk1i;
        for (j = k; j < l + k; j += 2) {
            j1 = j + l;
            j2 = j1 + l;
            j3 = j2 + l;
            x0r = a[j] + a[j1];
            x0i = a[j + 1] + a[j1 + 1];
            x1r = a[j] - a[j1];
            x1i = a[j + 1] - a[j1 + 1];
            x2r = a[j2] + a[j3];
            x2i = a[j2 + 1] + a[j3 + 1];
            x3r = a[j2] - a[j3];
            x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            x0r -= x2r;
            x0i -= x2i;
            a[j2] = wk2r * x0r - wk2i * x0i;
            a[j2 + 1] = wk2r * x0i + wk2i * x0r;
            x0r = x1r - x3i;
            x0i = x1i + x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = x1r + x3i;
            x0i = x1i - x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }
        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        // Second block of the pair: wk2 is applied turned by a quarter, as in cft1st.
        for (j = k + m; j < l + (k + m); j += 2) {
            j1 = j + l;
            j2 = j1 + l;
            j3 = j2 + l;
            x0r = a[j] + a[j1];
            x0i = a[j + 1] + a[j1 + 1];
            x1r = a[j] - a[j1];
            x1i = a[j + 1] - a[j1 + 1];
            x2r = a[j2] + a[j3];
            x2i = a[j2 + 1] + a[j3 + 1];
            x3r = a[j2] - a[j3];
            x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            x0r -= x2r;
            x0i -= x2i;
            a[j2] = -wk2i * x0r - wk2r * x0i;
            a[j2 + 1] = -wk2i * x0i + wk2r * x0r;
            x0r = x1r - x3i;
            x0i = x1i + x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = x1r + x3i;
            x0i = x1i - x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }
    }
}

// The radix-4 stages both directions share; returns the length of the
// butterflies left for the last stage.
int cft_stages(int n, float* a, const float* w) {
    // Each radix-4 stage multiplies the finished length by four. n = 32 stops at l = 8 with a
    // factor of four left; n = 16 also stops at l = 8, with only a factor of two left. The callers
    // tell these apart by comparing 4 * l with n.
    int l = 2;
    if (n > 8) {
        cft1st(n, a, w);
        l = 8;
        while ((l << 2) < n) {
            cftmdl(n, l, a, w);
            l <<= 2;
        }
    }
    return l;
}

// Runs the shared stages and then a last one without factors, radix 4 or radix 2. Except for n =
// 4, where two elements need no reordering, the data must already be in bit-reversed order.
void cftfsub(int n, float* a, const float* w) {
    int j, j1, j2, j3, l;
    float x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
    l = cft_stages(n, a, w);
    if ((l << 2) == n) {
        for (j = 0; j < l; j += 2) {
            j1 = j + l;
            j2 = j1 + l;
            j3 = j2 + l;
            x0r = a[j] + a[j1];
            x0i = a[j + 1] + a[j1 + 1];
            x1r = a[j] - a[j1];
            x1i = a[j + 1] - a[j1 + 1];
            x2r = a[j2] + a[j3];
            x2i = a[j2 + 1] + a[j3 + 1];
            x3r = a[j2] - a[j3];
            x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            a[j2] = x0r - x2r;
            a[j2 + 1] = x0i - x2i;
            a[j1] = x1r - x3i;
            a[j1 + 1] = x1i + x3r;
            a[j3] = x1r + x3i;
            a[j3 + 1] = x1i - x3r;
        }
    } else {
        for (j = 0; j < l; j += 2) {
            j1 = j + l;
            x0r = a[j] - a[j1];
            x0i = a[j + 1] - a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] += a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

// The backward transform is the conjugate of the forward transform of conjugated data. The input
// must arrive already conjugated, from bitrv2conj or rftbsub; the shared stages then run
// unchanged, and this last stage negates the imaginary part of every result.
void cftbsub(int n, float* a, const float* w) {
    int j, j1, j2, j3, l;
    float x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
    l = cft_stages(n, a, w);
    if ((l << 2) == n) {
        for (j = 0; j < l; j += 2) {
            j1 = j + l;
            j2 = j1 + l;
            j3 = j2 + l;
            x0r = a[j] + a[j1];
            x0i = -a[j + 1] - a[j1 + 1];
            x1r = a[j] - a[j1];
            x1i = -a[j + 1] + a[j1 + 1];
            x2r = a[j2] + a[j3];
            x2i = a[j2 + 1] + a[j3 + 1];
            x3r = a[j2] - a[j3];
            x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i - x2i;
            a[j2] = x0r - x2r;
            a[j2 + 1] = x0i + x2i;
            a[j1] = x1r - x3i;
            a[j1 + 1] = x1i - x3r;
            a[j3] = x1r + x3i;
            a[j3 + 1] = x1i + x3r;
        }
    } else {
        for (j = 0; j < l; j += 2) {
            j1 = j + l;
            x0r = a[j] - a[j1];
            x0i = -a[j + 1] + a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] = -a[j + 1] - a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

// Turns the half-length complex spectrum into that of the real data, combining each element with
// its mirror image. For n = 16, offsets 2, 4 and 6 pair with 14, 12 and 10. The middle element at
// 8 is skipped because its correction is zero, and rdft finishes a[0] and a[1] itself.
void rftfsub(int n, float* a, int nc, const float* c) {
    // ks is the step through a table that may have been made for a larger size: with n = 32 it is
    // 1 when nc = 8, and 2 when nc = 16.
    int m = n >> 1, ks = 2 * nc / m, kk = 0;
    for (int j = 2; j < m; j += 2) {
        int k = n - j;
        kk += ks;
        float wkr = 0.5f - c[nc - kk];
        float wki = c[kk];
        float xr = a[j] - a[k];
        float xi = a[j + 1] + a[k + 1];
        float yr = wkr * xr - wki * xi;
        float yi = wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

// Undoes rftfsub and conjugates every element on the way. That is why rdft follows it with bitrv2
// and not bitrv2conj; a second conjugation would cancel this one.
void rftbsub(int n, float* a, int nc, const float* c) {
    a[1] = -a[1];
    int m = n >> 1, ks = 2 * nc / m, kk = 0;
    for (int j = 2; j < m; j += 2) {
        int k = n - j;
        kk += ks;
        float wkr = 0.5f - c[nc - kk];
        float wki = c[kk];
        float xr = a[j] - a[k];
        float xi = a[j + 1] + a[k + 1];
        float yr = wkr * xr + wki * xi;
        float yi = wkr * xi - wki * xr;
        a[j] -= yr;
        a[j + 1] = yi - a[j + 1];
        a[k] += yr;
        a[k + 1] = yi - a[k + 1];
    }
    // The middle element has no partner in the loop, so like a[1] it is conjugated separately.
    a[m + 1] = -a[m + 1];
}

}  // namespace

// Complex transform in place on n / 2 elements, with a positive exponent for isgn >= 0 and a
// negative one otherwise. n must be a power of two, and ip[0] must be 0 before the first use of ip
// and w so that the tables get made; later calls reuse them for any n up to four times ip[0].
// Nothing is scaled: forward and then backward returns the data multiplied by n / 2.
void cdft(mldn_struct*, int n, int isgn, float* a, int* ip, float* w) {
    if (n > (ip[0] << 2)) makewt(n >> 2, ip, w);
    if (n > 4) {
        if (isgn >= 0) {
            bitrv2(n, ip + 2, a);
            cftfsub(n, a, w);
        } else {
            bitrv2conj(n, ip + 2, a);
            cftbsub(n, a, w);
        }
    } else if (n == 4) {
        // Two elements need neither reordering nor factors, and their sum and difference are the
        // same in both directions.
        cftfsub(n, a, w);
    }
}

// Real transform in place, done as a complex transform of half the length with the samples taken
// in pairs. The same rules for n, ip[0] and scaling hold as for cdft, but w must also have room
// for the cosine table behind the first nw floats.
void rdft(mldn_struct*, int n, int isgn, float* a, int* ip, float* w) {
    int nw = ip[0];
    if (n > (nw << 2)) {
        nw = n >> 2;
        makewt(nw, ip, w);
    }
    // Read only after makewt may have reset it; an older value would keep a cosine table that has
    // been overwritten.
    int nc = ip[1];
    if (n > (nc << 2)) {
        nc = n >> 2;
        makect(nc, ip, w + nw);
    }
    if (isgn >= 0) {
        if (n > 4) {
            bitrv2(n, ip + 2, a);
            cftfsub(n, a, w);
            rftfsub(n, a, nc, w + nw);
        } else if (n == 4) {
            cftfsub(n, a, w);
        }
        // The first and last spectrum values are both real, so they share the first pair: a[0]
        // gets the sum of all samples and a[1] the value at n / 2. A pair of 3 and 1 becomes 4 and
        // 2.
        float xi = a[0] - a[1];
        a[0] += a[1];
        a[1] = xi;
    } else {
        // Reverses the packing before anything else: 4 and 2 give a[1] = 1, then a[0] = 4 - 1 = 3.
        // The second line relies on the new a[1].
        a[1] = 0.5f * (a[0] - a[1]);
        a[0] -= a[1];
        if (n > 4) {
            rftbsub(n, a, nc, w + nw);
            bitrv2(n, ip + 2, a);
            cftbsub(n, a, w);
        } else if (n == 4) {
            cftfsub(n, a, w);
        }
    }
}

// The cosine and sine transforms have no caller in the program: they are
// computed straight from their definitions.
void ddct(mldn_struct*, int n, int isgn, float* a, int*, float*) {
    // Every result depends on all inputs, so the sums are collected apart and copied back at the
    // end. The time grows with the square of n. To undo a call with isgn < 0, halve a[0], call
    // with isgn >= 0 and scale by 2 / n.
    std::vector<float> out(static_cast<size_t>(n));
    for (int k = 0; k < n; k++) {
        double s = 0;
        for (int j = 0; j < n; j++)
            s += a[j] * (isgn >= 0 ? std::cos(M_PI * j * (k + 0.5) / n) : std::cos(M_PI * (j + 0.5) * k / n));
        out[static_cast<size_t>(k)] = static_cast<float>(s);
    }
    for (int k = 0; k < n; k++) a[k] = out[static_cast<size_t>(k)];
}

void ddst(mldn_struct*, int n, int isgn, float* a, int*, float*) {
    std::vector<float> out(static_cast<size_t>(n));
    if (isgn >= 0) {
        // a[j] for j = 1..n-1, a[0] standing for a[n].
        for (int k = 0; k < n; k++) {
            double s = 0;
            // The term for j = 0 would be zero, which leaves a[0] free to carry the one for j = n.
            for (int j = 1; j <= n; j++) s += (j == n ? a[0] : a[j]) * std::sin(M_PI * j * (k + 0.5) / n);
            out[static_cast<size_t>(k)] = static_cast<float>(s);
        }
    } else {
        for (int k = 1; k <= n; k++) {
            double s = 0;
            for (int j = 0; j < n; j++) s += a[j] * std::sin(M_PI * (j + 0.5) * k / n);
            // The result for k = n goes to slot 0, matching the layout the other direction reads;
            // with n = 4 the order is 4, 1, 2, 3.
            out[static_cast<size_t>(k == n ? 0 : k)] = static_cast<float>(s);
        }
    }
    for (int k = 0; k < n; k++) a[k] = out[static_cast<size_t>(k)];
}

// Works on n + 1 values, a[0] to a[n] inclusive, so the caller's array must be one longer than n.
// Both end terms count with full weight.
void dfct(mldn_struct*, int n, float* a, float*, int*, float*) {
    std::vector<float> out(static_cast<size_t>(n) + 1);
    for (int k = 0; k <= n; k++) {
        double s = 0;
        for (int j = 0; j <= n; j++) s += a[j] * std::cos(M_PI * j * k / n);
        out[static_cast<size_t>(k)] = static_cast<float>(s);
    }
    for (int k = 0; k <= n; k++) a[k] = out[static_cast<size_t>(k)];
}

// Only a[1] to a[n - 1] take part; the sine is zero at both ends, and a[0] is neither read nor
// changed.
void dfst(mldn_struct*, int n, float* a, float*, int*, float*) {
    std::vector<float> out(static_cast<size_t>(n));
    for (int k = 1; k < n; k++) {
        double s = 0;
        for (int j = 1; j < n; j++) s += a[j] * std::sin(M_PI * j * k / n);
        out[static_cast<size_t>(k)] = static_cast<float>(s);
    }
    for (int k = 1; k < n; k++) a[k] = out[static_cast<size_t>(k)];
}

// Returns null when memory runs out. Otherwise the caller owns the table of functions and releases
// it with destroy_fftlib; members not assigned here stay zero from calloc.
fftlib_module* new_fftlib() {
    auto* m = static_cast<fftlib_module*>(std::calloc(1, sizeof(fftlib_module)));
    if (m == nullptr) return nullptr;
    m->cdft = cdft;
    m->rdft = rdft;
    m->ddct = ddct;
    m->ddst = ddst;
    m->dfct = dfct;
    m->dfst = dfst;
    return m;
}

// Null is accepted, as free ignores it. The ip and w arrays belong to the callers of the
// transforms and are not touched.
void destroy_fftlib(fftlib_module* m) { std::free(m); }
