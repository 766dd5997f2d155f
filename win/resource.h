/* resource.h -- ids of the dialog, its controls and the icons */
#ifndef FLASHPACK_RESOURCE_H
#define FLASHPACK_RESOURCE_H

#define IDD_EXTRACT_DIALOG 102
#define IDR_MAINFRAME 128
#define IDI_LARGE 131
#define IDI_BROWSE 132

#define IDC_GO 1000
#define IDC_CANCEL_RUN 1001
#define IDC_BROWSE 1002
#define IDC_PROGRESS 1003
#define IDC_WAIT_LABEL 1004
#define IDC_TARGET_LABEL 1005
#define IDC_TARGET_DIR 1006
#define IDC_PERCENT 1008
#define IDC_STATUS 1009

#define TIMER_START_WORKER 8888

#endif
