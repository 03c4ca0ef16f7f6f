#include "interface/sign_state.h"

// Zero-initialised static storage: everything is 0 when the module is loaded.
SignStateRecord SignState;
