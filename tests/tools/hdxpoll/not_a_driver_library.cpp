// A library with one of the driver's export names and none of the others, to
// see hdxpoll refuse it by naming what is missing.
extern "C" __attribute__((visibility("default"))) void SetComInfo(void *) {}
