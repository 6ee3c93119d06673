/* n-body in C, the same algorithm and data layout (one array per coordinate) as nbody.kp. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Simulates five bodies attracting one another and prints the total energy before and after the
   steps, so the drift between the two lines shows the integration error. Body i is spread over
   index i of the coordinate, velocity and mass arrays, which advance changes in place and energy
   only reads. */
#define N 5

static double energy(double *x, double *y, double *z, double *vx, double *vy, double *vz,
                     double *m) {
    double e = 0.0;
    for (int i = 0; i < N; i++) {
        e += 0.5 * m[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
        /* Starting at i + 1 counts each pair's potential energy once. */
        for (int j = i + 1; j < N; j++) {
            double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
            e -= m[i] * m[j] / sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    return e;
}

static void advance(double *x, double *y, double *z, double *vx, double *vy, double *vz,
                    double *m, long steps) {
    double dt = 0.01;
    for (long s = 0; s < steps; s++) {
        for (int i = 0; i < N - 1; i++) {
            for (int j = i + 1; j < N; j++) {
                double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
                double d2 = dx * dx + dy * dy + dz * dz;
                /* The pull falls with the distance squared, and dividing dx, dy and dz by the
                   distance makes them a direction, hence the cube: d2 = 4 gives dt / 8. */
                double mag = dt / (d2 * sqrt(d2));
                double mi = m[i] * mag, mj = m[j] * mag;
                /* Body i moves toward j and j toward i, each scaled by the other's mass, so total
                   momentum is unchanged. */
                vx[i] -= dx * mj; vy[i] -= dy * mj; vz[i] -= dz * mj;
                vx[j] += dx * mi; vy[j] += dy * mi; vz[j] += dz * mi;
            }
        }
        /* Positions move only after every pair has updated the velocities; moving them earlier
           would give later pairs mixed positions. */
        for (int i = 0; i < N; i++) {
            x[i] += dt * vx[i]; y[i] += dt * vy[i]; z[i] += dt * vz[i];
        }
    }
}

int main(int argc, char **argv) {
    /* With the gravitational constant taken as 1, these units are years and a central mass of 4 *
       pi^2; days turns velocities per day into velocities per year. */
    const double pi = 3.141592653589793, solar = 4 * pi * pi, days = 365.24;
    double x[N] = {0, 4.84143144246472090e+00, 8.34336671824457987e+00, 1.28943695621391310e+01, 1.53796971148509165e+01};
    double y[N] = {0, -1.16032004402742839e+00, 4.12479856412430479e+00, -1.51111514016986312e+01, -2.59193146099879641e+01};
    double z[N] = {0, -1.03622044471123109e-01, -4.03523417114321381e-01, -2.23307578892655734e-01, 1.79258772950371181e-01};
    double vx[N] = {0, 1.66007664274403694e-03 * days, -2.76742510726862411e-03 * days, 2.96460137564761618e-03 * days, 2.68067772490389322e-03 * days};
    double vy[N] = {0, 7.69901118419740425e-03 * days, 4.99852801234917238e-03 * days, 2.37847173959480950e-03 * days, 1.62824170038242295e-03 * days};
    double vz[N] = {0, -6.90460016972063023e-05 * days, 2.30417297573763929e-05 * days, -2.96589568540237556e-05 * days, -9.51592254519715870e-05 * days};
    double m[N] = {solar, 9.54791938424326609e-04 * solar, 2.85885980666130812e-04 * solar, 4.36624404335156298e-05 * solar, 5.15138902046611451e-05 * solar};
    double px = 0, py = 0, pz = 0;
    for (int i = 0; i < N; i++) { px += vx[i] * m[i]; py += vy[i] * m[i]; pz += vz[i] * m[i]; }
    /* Gives body 0, whose mass is solar, the opposite of the others' momentum, so the system as a
       whole does not drift. */
    vx[0] = 0.0 - px / solar; vy[0] = 0.0 - py / solar; vz[0] = 0.0 - pz / solar;
    long steps = argc > 1 ? atol(argv[1]) : 5000000;
    printf("%.9f\n", energy(x, y, z, vx, vy, vz, m));
    advance(x, y, z, vx, vy, vz, m, steps);
    printf("%.9f\n", energy(x, y, z, vx, vy, vz, m));
    return 0;
}
