/* compare_records EXPECTED ACTUAL WIDTH [COLUMN...]: both files hold records of WIDTH raw doubles;
 * the given columns (1-based; all by default) must be equal to the bit in every record, and the
 * files must hold the same number of records. Prints the first difference. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        fprintf(stderr, "usage: compare_records EXPECTED ACTUAL WIDTH [COLUMN...]\n");
        return 2;
    }
    FILE *e = fopen(argv[1], "rb"), *a = fopen(argv[2], "rb");
    const int width = atoi(argv[3]);
    if (!e || !a || width < 1) {
        fprintf(stderr, "compare_records: cannot open the files or bad width\n");
        return 2;
    }
    int cols[64], ncols = 0;
    for (int i = 4; i < argc && ncols < 64; ++i) cols[ncols++] = atoi(argv[i]) - 1;
    if (ncols == 0)
        for (; ncols < width && ncols < 64; ++ncols) cols[ncols] = ncols;
    double *re = malloc(sizeof(double) * (size_t)width), *ra = malloc(sizeof(double) * (size_t)width);
    long rec = 0;
    for (;; ++rec) {
        const size_t ge = fread(re, sizeof(double), (size_t)width, e);
        const size_t ga = fread(ra, sizeof(double), (size_t)width, a);
        if (ge == 0 && ga == 0) break;
        if (ge != (size_t)width || ga != (size_t)width) {
            fprintf(stderr, "FAIL: record %ld: %s ends first\n", rec + 1, ge < ga ? "expected" : "actual");
            return 1;
        }
        for (int i = 0; i < ncols; ++i) {
            const int c = cols[i];
            if (memcmp(&re[c], &ra[c], sizeof(double)) != 0) {
                fprintf(stderr, "FAIL: record %ld column %d: expected %.17g, got %.17g\n", rec + 1, c + 1,
                        re[c], ra[c]);
                return 1;
            }
        }
    }
    printf("PASS: %ld records equal to the bit in %d column(s)\n", rec, ncols);
    return rec > 0 ? 0 : 1;
}
