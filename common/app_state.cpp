/*
 * Defines the single shared state object, constructed before main runs.
 */
#include "common/app_state.h"

CTesvoldApp theApp;
