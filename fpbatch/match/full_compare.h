// The comparison of a query with many stored fingerprints at every offset
// (match --exhaustive, and dupes' comparisons of the candidates its index
// gives): best_alignment's answer where the rate is below a threshold, at
// a fraction of its cost.  An offset is given up as soon as the bits that
// differ in the words compared so far already put its rate over the whole
// overlap at the threshold or at the best offset's so far, which leaves
// the answer exact: the offset best_alignment chooses is never given up
// when its rate is below the threshold.  Words without sound are left out
// as best_alignment leaves them out: two fingerprints of which either
// holds a steady run (match/sound.h) take best_alignment's own masked
// comparison, and offsets with too few words facing each other are passed
// over.
#pragma once

#include <cstdint>

#include "match/bit_errors.h"
#include "match/fingerprint.h"

// Whether best_alignment(a, b, max_offset) has a rate below max_rate; when
// it has, best receives exactly what best_alignment gives.
bool best_alignment_below(const Fingerprint& a, const Fingerprint& b, int max_offset, double max_rate,
                          BitErrors& best);

// The same as built for a processor without a population-count
// instruction, whatever this one has (best_alignment_below takes the
// fastest build this processor runs).
bool best_alignment_below_portable(const Fingerprint& a, const Fingerprint& b, int max_offset, double max_rate,
                                   BitErrors& best);
