// Each note's number of voices, kept beside the notes so a list of thousands of meetings reads a
// number per note instead of counting every transcript line. The count lives in a table of its
// own, "note_speaker_counts", next to the schema at version 16: a build that knows only that
// version reads and writes the file as before. Triggers in the file drop a note's count whenever
// a line of it is added, removed, moved or given another stream or speaker, whichever program
// writes, so a stored count is never stale; a note without one is counted from its lines and
// stored again on the next list of all notes.
#pragma once

#include "src/db/sqlite.h"

#include <string>
#include <string_view>

namespace tessaly::store {

// The speaker count of the note `n` in a listing query: the stored one, else the lines counted.
extern const std::string kSpeakerCountOfNote;

// On every open of the desktop's file, after the migrations: the table, its triggers, the index
// of the lists' order (newest first) and the counts of every note that has none. Counts found
// without their triggers are dropped first, since nothing kept them in step.
Status keep_speaker_counts(db::Connection &db);

// Counts and stores the notes that have no stored count.
Status store_missing_speaker_counts(db::Connection &db);

// Prepares a listing query that reads `kSpeakerCountOfNote`. The tool server opens the file
// without migrating it, so on a file no build with stored counts has opened yet the same query
// counts every note's lines.
Result<db::Statement> prepare_listing(db::Connection &db, std::string_view sql);

} // namespace tessaly::store
