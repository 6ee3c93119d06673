/* textgen: mirrors textgen.kp as a C programmer writes it: one growing buffer per text,
   appended to byte by byte, read back by index. Run: textgen [letters] (default 2,000,000). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Generates a pseudo-random text over four letters, builds its reverse complement, and prints both
   lengths, both checksums and the start of the second text. Both texts grow through append, which
   keeps a zero byte after the last letter. */
typedef struct {
    char *bytes;
    long long len, cap;
} Text;

static void append(Text *t, char c) {
    /* The extra one reserves room for the terminator: a 16-byte buffer holds 15 letters, then
       doubles. */
    if (t->len + 1 >= t->cap) {
        t->cap = t->cap ? t->cap * 2 : 16;
        t->bytes = realloc(t->bytes, (size_t)t->cap);
        if (!t->bytes) exit(1);
    }
    t->bytes[t->len++] = c;
    t->bytes[t->len] = 0;
}

static Text generate(long long n, long long seed) {
    Text s = {0, 0, 0};
    long long x = seed;
    for (long long i = 1; i <= n; i++) {
        x = (x * 1103515245 + 12345) % 2147483648LL;
        /* Dividing by 65536 drops the low bits, which repeat with short periods under a
           power-of-two modulus. */
        append(&s, "ACGT"[x / 65536 % 4]);
    }
    return s;
}

static char complement(char base) {
    if (base == 'A') return 'T';
    if (base == 'C') return 'G';
    if (base == 'G') return 'C';
    return 'A';
}

static Text reverse_complement(const Text *s) {
    Text r = {0, 0, 0};
    for (long long i = s->len - 1; i >= 0; i--) append(&r, complement(s->bytes[i]));
    return r;
}

static long long checksum(const Text *s) {
    long long h = 0;
    /* Reducing at each step keeps h below 1000000007, so h * 31 cannot overflow. */
    for (long long i = 0; i <= s->len - 1; i++) h = (h * 31 + (unsigned char)s->bytes[i]) % 1000000007;
    return h;
}

int main(int argc, char **argv) {
    long long n = argc > 1 ? atoll(argv[1]) : 2000000;
    Text s = generate(n, 42);
    Text r = reverse_complement(&s);
    printf("textgen %lld %lld %lld %lld %.16s\n", s.len, r.len, checksum(&s), checksum(&r), r.bytes);
    return 0;
}
