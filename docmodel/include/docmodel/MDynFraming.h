#pragma once

#include <functional>
#include <initializer_list>
#include <utility>

class MChunkHeader;
class MDynBase;
class MDynClass;
class MFile;

// How every tagged class writes and reads itself: one object chunk whose id is the class tag
// (version 2.1 for every class), holding
//   the identity chunk ("MUID" 2.0, 8 bytes; only in the chunk of the most derived class),
//   one complete object chunk per tagged base part, in base-list order,
//   a "DATA" chunk with the class's own version and its own fields.
// A class calls these from its own (non-virtual) chunk writer and reader; its virtual Write
// and Read are those of its most derived class. An empty entry in a base list stands for an
// untagged base, which has no part of its own in the chunk.
using MDynPartWriter = std::function<bool(MFile&)>;
using MDynDataWriter = std::function<bool(MFile&)>;
// Reads a base part, the stream standing at that part's chunk header.
using MDynPartReader = std::function<bool(MFile&)>;
// Reads the class's own fields, the stream standing at the data of `data` (whose version
// and length it is given, so that it can read what a newer minor version carries and never
// more than the chunk holds).
using MDynDataReader = std::function<bool(MFile&, const MChunkHeader& data)>;

// Writes the object chunk of `cls` for `object`. False at the first step that fails.
bool WriteFramedObject(MFile& stream, MDynBase& object, const MDynClass& cls,
                       std::initializer_list<MDynPartWriter> bases, const MDynDataWriter& data);

// Reads the object chunk of `cls` at the stream's position and leaves the stream after it.
// A chunk of major version below 2 is the legacy inline form: the fields follow the header
// directly and are read only when that major equals the class's DATA major. Otherwise each
// tagged base part is looked up among the children by tag (major 2) and read when present,
// then the "DATA" child of the class's major version; missing parts keep their defaults.
// False when a header cannot be read, the children cannot be listed, a seek fails, or a part
// reader that was called fails.
bool ReadFramedObject(MFile& stream, const MDynClass& cls,
                      std::initializer_list<std::pair<const MDynClass*, MDynPartReader>> bases,
                      const MDynDataReader& data);
