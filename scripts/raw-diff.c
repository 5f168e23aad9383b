/* Compares two raw renders (64-bit little-endian floats, channels interleaved, as
   kv637-render --raw writes them) against a tolerance relative to the first one's RMS.

     raw-diff A.raw B.raw CHANNELS TOLERANCE [float]

   A sample pair passes when |a - b| <= TOLERANCE * RMS(A); with "float" (renders of the
   float entry, whose samples are rounded to single precision) one single-precision step at
   a's magnitude is allowed on top, for a rounding that flipped. Prints one line:
   "identical", "within max D (R x RMS)" or "differs max D (R x RMS) at frame F ch C".
   Exit codes: 0 identical or within, 1 differs (or the lengths do), 2 a file could not be read. */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double* readAll (const char* path, size_t* count)
{
    FILE* f = fopen (path, "rb");
    if (f == NULL)
        return NULL;

    size_t capacity = 1 << 20, used = 0;
    double* data = malloc (capacity * sizeof (double));
    while (data != NULL)
    {
        used += fread (data + used, sizeof (double), capacity - used, f);
        if (used < capacity)
            break;
        capacity *= 2;
        double* grown = realloc (data, capacity * sizeof (double));
        if (grown == NULL)
            free (data);
        data = grown;
    }

    const int failed = ferror (f);
    fclose (f);
    if (failed)
    {
        free (data);
        return NULL;
    }
    *count = used;
    return data;
}

int main (int argc, char** argv)
{
    if (argc < 5 || argc > 6 || (argc == 6 && strcmp (argv[5], "float") != 0))
    {
        fprintf (stderr, "usage: raw-diff A.raw B.raw CHANNELS TOLERANCE [float]\n");
        return 2;
    }

    const long channels = strtol (argv[3], NULL, 10);
    const double tolerance = strtod (argv[4], NULL);
    const int singlePrecision = argc == 6;
    if (channels < 1 || ! (tolerance >= 0.0))
    {
        fprintf (stderr, "raw-diff: bad channel count or tolerance\n");
        return 2;
    }

    size_t na = 0, nb = 0;
    double* a = readAll (argv[1], &na);
    double* b = readAll (argv[2], &nb);
    if (a == NULL || b == NULL)
    {
        fprintf (stderr, "raw-diff: cannot read %s\n", a == NULL ? argv[1] : argv[2]);
        return 2;
    }

    if (na != nb)
    {
        printf ("length differs: %zu vs %zu frames\n", na / (size_t) channels, nb / (size_t) channels);
        return 1;
    }
    if (memcmp (a, b, na * sizeof (double)) == 0)
    {
        printf ("identical\n");
        return 0;
    }

    double energy = 0.0;
    for (size_t i = 0; i < na; ++i)
        if (isfinite (a[i]))
            energy += a[i] * a[i];
    const double rms = na > 0 ? sqrt (energy / (double) na) : 0.0;

    double largest = 0.0, worstExcess = 0.0;
    size_t worst = na;
    for (size_t i = 0; i < na; ++i)
    {
        if (a[i] == b[i] || (isnan (a[i]) && isnan (b[i])))
            continue;

        const double d = (isfinite (a[i]) && isfinite (b[i])) ? fabs (a[i] - b[i]) : INFINITY;
        double allowed = tolerance * rms;
        if (singlePrecision && isfinite (a[i]))
        {
            const float m = fabsf ((float) a[i]);
            allowed += (double) nextafterf (m, INFINITY) - (double) m;
        }

        if (d > largest)
            largest = d;
        if (d > allowed && (worst == na || d - allowed > worstExcess))
        {
            worst = i;
            worstExcess = d - allowed;
        }
    }

    const double relative = rms > 0.0 ? largest / rms : INFINITY;
    if (worst == na)
    {
        printf ("within max %.3g (%.3g x RMS)\n", largest, relative);
        return 0;
    }
    printf ("differs max %.3g (%.3g x RMS) at frame %zu ch %zu\n", largest, relative, worst / (size_t) channels,
            worst % (size_t) channels);
    return 1;
}
