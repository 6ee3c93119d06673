/* sort: the bottom-up merge sort of sort.kp over 300000 pseudo-random ints, repeated. */
#include <stdio.h>
#include <stdlib.h>

/* Sorts by merging runs of width 1, 2, 4 and so on from a into tmp, copying back after each pass
   so that a is always the next pass's input. Each round sorts fresh numbers, as the seed carries
   over. */
static long long min_ll(long long a, long long b) { return a < b ? a : b; }

static void merge_sort(long long *a, long long *tmp, long long n) {
    for (long long width = 1; width < n; width *= 2) {
        for (long long lo = 0; lo < n;) {
            /* Clipping to n handles a short tail: at width 262144 the runs are 0..262143 and
               262144..299999. */
            long long mid = min_ll(lo + width, n), hi = min_ll(lo + 2 * width, n);
            long long i = lo, j = mid;
            for (long long k = lo; k < hi; k++) {
                /* Taking the left element on a tie keeps equal values in order. */
                if (i < mid && (j >= hi || a[i] <= a[j])) tmp[k] = a[i++];
                else tmp[k] = a[j++];
            }
            lo = hi;
        }
        for (long long m = 0; m < n; m++) a[m] = tmp[m];
    }
}

int main(void) {
    long long n = 300000, seed = 42, total = 0;
    for (int round = 1; round <= 4; round++) {
        long long *a = malloc(n * sizeof *a), *tmp = malloc(n * sizeof *tmp);
        for (long long i = 0; i < n; i++) {
            seed = (seed * 1103515245 + 12345) % 2147483648LL;
            a[i] = seed % 1000000;
            tmp[i] = 0;
        }
        merge_sort(a, tmp, n);
        for (long long i = 1; i < n; i++)
            if (a[i - 1] > a[i]) printf("not sorted at %lld\n", i);
        total += a[0] + a[n / 2] + a[n - 1];
        free(a);
        free(tmp);
    }
    printf("sort %lld %lld\n", n, total);
    return 0;
}
