/* tree: complete binary trees built and walked, one per round (freed after it). */
#include <stdio.h>
#include <stdlib.h>

/* Each round builds a full tree whose root holds the round number and whose children hold 2v and
   2v + 1, reduces it to a signed sum, then frees it. */
typedef struct Node {
    long long value;
    struct Node *left, *right;
} Node;

static Node *build(int depth, long long v) {
    Node *n = malloc(sizeof(Node));
    n->value = v;
    n->left = depth == 0 ? NULL : build(depth - 1, 2 * v);
    n->right = depth == 0 ? NULL : build(depth - 1, 2 * v + 1);
    return n;
}

static long long check(const Node *n) {
    /* Testing left is enough, because build sets both children or neither. */
    if (n->left == NULL) return n->value % 7;
    return n->value % 7 + check(n->left) - check(n->right);
}

static void release(Node *n) {
    if (n == NULL) return;
    release(n->left);
    release(n->right);
    free(n);
}

int main(void) {
    long long total = 0, nodes = 0;
    for (int r = 1; r <= 24; r++) {
        Node *t = build(16, r);
        total += check(t);
        /* Depth 16 gives 2^17 - 1 = 131071 nodes. */
        nodes += 131071;
        release(t);
    }
    printf("tree %lld %lld\n", nodes, total);
    return 0;
}
