#pragma once

#include <string>

class MStlBase;

// True when both meshes have the same set of vertex positions and the same multiset of
// facets, each facet compared up to rotation of its corners (so orientation counts). Facet
// order, starting corners and normals are ignored: a mesh decoded from its stream equals the
// mesh that was encoded in this sense. `why` (optional) says what differed.
bool SameMesh(const MStlBase& a, const MStlBase& b, std::string* why = nullptr);
