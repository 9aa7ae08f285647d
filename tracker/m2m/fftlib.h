// Fast Fourier transforms in single precision: complex, real, cosine and
// sine transforms of power-of-two lengths with reusable cosine/sine tables
// (the layout of the widely used general-purpose FFT package). The pitch
// analysis of module samples uses the real transform.
//
// Work areas: a holds the data and is transformed in place; ip[0] = 0 on
// the first call makes the routine build its tables in w (ip needs
// 2 + sqrt(n/2) entries for rdft, w n/2 entries); later calls with the same
// n reuse them. rdft forward (isgn 1) leaves a[2k] = R[k], a[2k+1] = I[k]
// for 0 < k < n/2, a[0] = R[0], a[1] = R[n/2], with R[k] = sum a[j]
// cos(2 pi j k / n) and I[k] = sum a[j] sin(2 pi j k / n); isgn -1 is the
// unscaled inverse (multiply by 2/n to get the data back).
#pragma once
#include <cstdint>

struct mldn_struct;

struct fftlib_module {
    int32_t reserved;
    void (*cdft)(mldn_struct* c, int n, int isgn, float* a, int* ip, float* w);
    void (*rdft)(mldn_struct* c, int n, int isgn, float* a, int* ip, float* w);
    void (*ddct)(mldn_struct* c, int n, int isgn, float* a, int* ip, float* w);
    void (*ddst)(mldn_struct* c, int n, int isgn, float* a, int* ip, float* w);
    void (*dfct)(mldn_struct* c, int n, float* a, float* t, int* ip, float* w);
    void (*dfst)(mldn_struct* c, int n, float* a, float* t, int* ip, float* w);
};

fftlib_module* new_fftlib();
void destroy_fftlib(fftlib_module* m);

// Complex DFT of n/2 values (a[2j] real, a[2j+1] imaginary); isgn 1:
// X[k] = sum x[j] exp(2 pi i j k / n), isgn -1 the conjugate direction.
void cdft(mldn_struct* c, int n, int isgn, float* a, int* ip, float* w);
void rdft(mldn_struct* c, int n, int isgn, float* a, int* ip, float* w);
// The cosine and sine transforms; no part of the program calls them. isgn
// 1: C[k] = sum a[j] cos(pi j (k + 1/2) / n) (ddct), S[k] = sum a[j]
// sin(pi j (k + 1/2) / n) over j = 1..n with a[0] standing for a[n] (ddst);
// isgn -1: C[k] = sum a[j] cos(pi (j + 1/2) k / n) (ddct), S[k] = sum a[j]
// sin(pi (j + 1/2) k / n) for k = 1..n, S[n] going to a[0] (ddst).
void ddct(mldn_struct* c, int n, int isgn, float* a, int* ip, float* w);
void ddst(mldn_struct* c, int n, int isgn, float* a, int* ip, float* w);
// C[k] = sum over j = 0..n of a[j] cos(pi j k / n), k = 0..n (a has n + 1
// values); S[k] = sum over j = 1..n-1 of a[j] sin(pi j k / n), k = 1..n-1.
void dfct(mldn_struct* c, int n, float* a, float* t, int* ip, float* w);
void dfst(mldn_struct* c, int n, float* a, float* t, int* ip, float* w);
