// A program that uses libtrivault: adds a tetrahedron and any mesh files named after the
// archive to it (made when missing), saves it, then lists its parts with their figures.
//
//   list_parts ARCHIVE.vnx [MESH-FILE...]
#include <trivault/Archive.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Failed(const trivault::Status& status) {
    std::fprintf(stderr, "list_parts: %s\n", status.message().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: list_parts ARCHIVE.vnx [MESH-FILE...]\n");
        return 2;
    }
    trivault::Archive archive;
    if (trivault::Status s = archive.Open(argv[1], true); !s.ok()) return Failed(s);
    for (int i = 2; i < argc; ++i)
        if (trivault::Status s = archive.AddFile(argv[i]); !s.ok()) return Failed(s);

    const std::vector<double> vertices = {0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10};
    const std::vector<uint32_t> faces = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
    std::string added;
    if (trivault::Status s = archive.AddMesh("tetrahedron", vertices, faces, &added); !s.ok())
        return Failed(s);
    if (trivault::Status s = archive.Save(); !s.ok()) return Failed(s);

    std::vector<trivault::PartInfo> parts;
    if (trivault::Status s = archive.Parts(&parts); !s.ok()) return Failed(s);
    std::printf("%s (libtrivault %s): added %s\n", archive.Path().c_str(), trivault::Version(),
                added.c_str());
    for (const trivault::PartInfo& p : parts)
        std::printf("%s: %u triangles, %u vertices, volume %.4f, area %.4f, %lld bytes\n",
                    p.name.c_str(), p.triangles, p.vertices, p.volume, p.area,
                    static_cast<long long>(p.packedSize));
    return 0;
}
