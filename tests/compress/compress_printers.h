/*
 * Supplies gtest PrintTo overloads so that a failed expectation on an encode outcome, HDR10 data,
 * a recovery note, a journal problem, a work record or a run status shows short readable text.
 * Each overload writes only the fields that carry something, with a dash standing for an absent
 * HDR10 value.
 */
#pragma once
// Readable failure messages for the compression records.
#include <ostream>

#include "compress/encode_outcome.h"
#include "compress/run.h"
#include "compress/video_probe.h"
#include "compress/work_journal.h"
#include "compress/work_notes.h"

namespace clarn {

inline void PrintTo(const EncodeOutcome& o, std::ostream* os) {
  // Indexed by the kind's integer value, so these words must stay in the order of the enum's
  // values; a kind beyond the fourth would read past the array.
  static const char* const kinds[] = {"done", "skipped", "cancelled", "failed"};
  *os << kinds[static_cast<int>(o.kind)];
  if (!o.reason.empty()) *os << " \"" << o.reason << "\"";
  // The optional pair prints as first x second, for example 3840x2160.
  if (o.size) *os << " " << o.size->first << "x" << o.size->second;
  if (o.frames) *os << " " << *o.frames << " frames";
}

inline void PrintTo(const Hdr10Metadata& m, std::ostream* os) {
  *os << "{" << m.master_display.value_or("-") << " " << m.max_cll.value_or("-") << (m.damaged ? " damaged" : "")
      << "}";
}

inline void PrintTo(const WorkNote& n, std::ostream* os) { *os << "{" << work_note_text(n) << "}"; }

inline void PrintTo(const JournalProblem& p, std::ostream* os) { *os << "{" << p.text() << "}"; }

inline void PrintTo(const WorkRecord& r, std::ostream* os) {
  *os << "{" << (r.kind == WorkKind::SetAside ? "setAside " : "temporary ") << r.folder << "/" << r.name << " "
      << r.device << ":" << r.inode;
  // Only a set-aside record names the file it stands for; a temporary one ends after its device
  // and inode.
  if (r.kind == WorkKind::SetAside) *os << " of " << r.original;
  *os << "}";
}

inline void PrintTo(CompressStatus s, std::ostream* os) { *os << compress_status_name(s); }

}  // namespace clarn
