/*
 * Holds the single FrontEndState, constructed on the first call and shared by every caller.
 */
#include "frontend_state.h"

namespace qor::frontend {

FrontEndState& front_end_state() {
    static FrontEndState state;
    return state;
}

}  // namespace qor::frontend
