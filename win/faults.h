/* faults.h -- processor faults and other structured exceptions, caught
 * without compiler support: a vectored handler resumes the faulting thread
 * at a routine of our own instead of letting the process die. */
#ifndef FLASHPACK_FAULTS_H
#define FLASHPACK_FAULTS_H

typedef void (*FaultResume)();

/* From now on, the first fault on the calling thread resumes it at `resume`
 * (which never returns), on the stack at `stack`, or just below the fault
 * when `stack` is 0.  One shot: a second fault is not caught. */
void ArmFaultResume(FaultResume resume, void* stack);

/* The calling thread's faults are no longer caught. */
void DisarmFaultResume();

#endif
