/* perm: the pancake-flipping permutation kernel, in the same order as perm.kp. */
#include <stdio.h>

/* Visits every ordering of 0..n-1, with n from 1 to 16. perm1 holds the current ordering and perm
   a scratch copy that is flipped until 0 leads, while count[r] says how many rotations of the
   first r + 1 elements remain. */
static long long fannkuch(int n) {
    long long perm[16], perm1[16], count[16];
    for (int i = 0; i < n; i++) { perm[i] = 0; perm1[i] = i; count[i] = 0; }
    long long max_flips = 0, checksum = 0, sign = 1;
    int r = n, going = 1;
    while (going == 1) {
        /* Refills the counters below r, since a longer prefix has just turned and the shorter ones
           start over. */
        while (r != 1) { count[r - 1] = r; r--; }
        for (int i = 0; i < n; i++) perm[i] = perm1[i];
        long long flips = 0;
        long long k = perm[0];
        while (k != 0) {
            long long lo = 0, hi = k;
            while (lo < hi) {
                long long t = perm[lo];
                perm[lo] = perm[hi];
                perm[hi] = t;
                lo++;
                hi--;
            }
            flips++;
            k = perm[0];
        }
        if (flips > max_flips) max_flips = flips;
        checksum += sign * flips;
        sign = -sign;
        int more = 0;
        while (more == 0 && going == 1) {
            if (r == n) {
                going = 0;
            } else {
                long long first = perm1[0];
                /* Rotates perm1[0..r] left by one: with n = 3, 0 1 2 becomes 1 0 2 at r = 1. */
                for (int i = 0; i < r; i++) perm1[i] = perm1[i + 1];
                perm1[r] = first;
                count[r]--;
                if (count[r] > 0) more = 1; else r++;
            }
        }
    }
    printf("perm %d %lld %lld\n", n, checksum, max_flips);
    return max_flips;
}

int main(void) {
    fannkuch(10);
    return 0;
}
