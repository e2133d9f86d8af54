/*
 * Turns an outcome into its status word; pending and any value outside the enumeration give
 * "pending".
 */
#include "match/outcome.h"


const char* outcome_word(Outcome outcome)
{
    switch (outcome) {
    case Outcome::done: return "done";
    case Outcome::failed: return "failed";
    case Outcome::skipped: return "skipped";
    case Outcome::pending: break;
    }
    return "pending";
}
