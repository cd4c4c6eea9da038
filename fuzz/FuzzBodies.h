#pragma once

// The bodies of the fuzz targets. Each reads one input the way the program reads a file of its
// kind and checks what must hold for every input: the reader ends with one of its own results
// and what it accepted survives being written and read again. libFuzzer calls them from
// FuzzEntry.cpp; replay_test.cpp runs them over the kept corpus and crashers in the ordinary
// build, so a finding stays fixed.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

// True when every promise held; otherwise false and `why` says which one broke.
using FuzzBody = bool (*)(std::span<const uint8_t> input, std::string* why);

// An STL file through the import's own entry (ReadStlFile), from a memory-backed file; a mesh
// it gives must come back unchanged through the mesh codec.
bool ReadStlInput(std::span<const uint8_t> input, std::string* why);
// A connectivity-coded mesh stream; a mesh it gives must code to a stream that decodes to it.
bool DecodeCodedMesh(std::span<const uint8_t> input, std::string* why);
// An indexed mesh stream (the older stored form); a mesh it gives must survive the codec.
bool ReadIndexedMeshInput(std::span<const uint8_t> input, std::string* why);
// A sequence of top-level object chunks, read with ReadObject until it reports the end, in an
// identity scope of its own; every object read must write, and what it writes must read.
bool ReadDocumentObjects(std::span<const uint8_t> input, std::string* why);
// A whole VNX file opened by an archive model. An archive that opens must save, and the saved
// file must open with the same parts; no temporary file outlives the model. Uses a private
// folder of its own for the process (XDG_RUNTIME_DIR is pointed at it on first use).
bool OpenVnxInput(std::span<const uint8_t> input, std::string* why);

// An OBJ or a PLY file through its reader in the format table; a mesh it gives must write in
// the format and read back the same, and come back unchanged through the mesh codec.
bool ReadObjInput(std::span<const uint8_t> input, std::string* why);
bool ReadPlyInput(std::span<const uint8_t> input, std::string* why);
// A 3MF package through its reader in the format table, as the OBJ and PLY ones; a mesh placed
// beyond where a float keeps the grid need only read back, since lib3mf writes floats.
bool Read3mfInput(std::span<const uint8_t> input, std::string* why);

struct FuzzTarget {
    const char* name;  // the folder name under fuzz/corpus and fuzz/crashers
    FuzzBody body;
};

// Every target, in a fixed order: stl, codec, indexed, document, vnx, obj, ply, 3mf.
std::span<const FuzzTarget> FuzzTargets();
// The target of that name, or null.
const FuzzTarget* FindFuzzTarget(std::string_view name);

}  // namespace fuzz
