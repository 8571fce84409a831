/*
 * sparsekern threads: how many threads a large call may use, of the kernels
 * and of the Matrix Market unit alike (its threaded read of a regular file,
 * its read-ahead of a compressed file, its threaded write).
 *
 * Without these calls the count comes from the OpenMP runtime of the calling
 * thread (OMP_NUM_THREADS, omp_set_num_threads). Results never depend on the
 * count: every element of a result is computed by one thread in the order
 * documented for its kernel, so any count gives the same bits.
 */
#ifndef SPARSEKERN_THREADS_H
#define SPARSEKERN_THREADS_H

#ifdef __cplusplus
extern "C" {
#endif

/* n >= 1: later calls from any thread use at most n threads. n <= 0: the
 * count comes from the OpenMP runtime again. A build without OpenMP ignores
 * the call. Safe to call at any time: a kernel reads the count once, when it
 * starts. The call also ends a period in which calls run on their calling
 * thread alone because recent ones lost time to other processes' use of
 * the cores (see the README on threads). */
void sparsekern_set_num_threads(int n);

/* The most threads a kernel called now from this thread would use: the
 * count set above, else the OpenMP runtime's (omp_get_max_threads()); 1 in
 * a build without OpenMP. */
int sparsekern_get_num_threads(void);

#ifdef __cplusplus
}
#endif

#endif /* SPARSEKERN_THREADS_H */
