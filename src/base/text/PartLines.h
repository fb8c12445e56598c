// PartLines.h: where a part of a run split over machines (--shard) keeps the
// description of itself in each kind of file, in a form the file's other
// readers pass over. Merged and joined outputs never carry it.
#pragma once

// A VCF (or score file) header line: "##KestrovaPart=<description>".
inline constexpr char kPartLineKey[] = "KestrovaPart";
inline constexpr char kPartVcfLinePrefix[] = "##KestrovaPart=";
// A comment line of a text part (Dedup's partial metrics, TNsnv's call_stats).
inline constexpr char kPartTextLinePrefix[] = "#KestrovaPart=";
// The text of a @CO line of a BAM or CRAM part's header.
inline constexpr char kPartCommentPrefix[] = "KestrovaPart=";
