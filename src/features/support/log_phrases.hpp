#pragma once
// The masks of recovery phrases: within a line, and over the lines a phrase
// is written on.
#include <string>
#include <vector>

namespace pq::support::log_masking {

// Every recovery phrase of one line masked.
std::string mask_recovery_phrases(const std::string& text);

// A phrase over any number of lines (a word a line, three lines of eight, a
// JSON array written one item a line): the run that ends a line, the lines
// that hold nothing but a run, and the run that begins the line after, each
// line a continuation of the one before. Masked in every line when together
// they are a phrase. `continues[i]`: line i goes on from line i - 1.
void mask_phrases_over_lines(std::vector<std::string>& lines, const std::vector<bool>& continues);

}  // namespace pq::support::log_masking
