// The shared library exports exactly the names of the build's list, which the public headers
// declare, has its SONAME, and every name resolves when the library is loaded the way the host
// loads it.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The build's one list of exported names, blank-separated.
std::set<std::string> listed_names()
{
    std::istringstream in(VEXA_EXPORTED_NAMES);
    std::set<std::string> names;
    for (std::string name; in >> name;) names.insert(name);
    return names;
}
const std::set<std::string> kDocumentedNames = listed_names();

// The names the public headers declare: the identifier before the '(' of each line that starts
// with VEXA_API.
std::set<std::string> declared_names()
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(VEXA_PUBLIC_HEADERS)) {
        if (entry.path().extension() != ".h") continue;
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("VEXA_API ", 0) != 0) continue;
            const size_t paren = line.find('(');
            size_t begin = paren == std::string::npos ? 0 : paren;
            while (begin > 0 && (std::isalnum(static_cast<unsigned char>(line[begin - 1])) || line[begin - 1] == '_'))
                --begin;
            names.insert(line.substr(begin, paren - begin));
        }
    }
    return names;
}

struct DynamicTable {
    std::set<std::string> defined;
    std::string soname;
};

// Reads the defined global symbols and DT_SONAME straight from the ELF file.
DynamicTable read_dynamic_table(const char *path)
{
    DynamicTable table;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return table;
    struct stat st{};
    fstat(fd, &st);
    void *map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return table;
    const auto *base = static_cast<const unsigned char *>(map);
    const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(base);
    const auto *sections = reinterpret_cast<const Elf64_Shdr *>(base + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        const Elf64_Shdr &sh = sections[i];
        const char *strings = reinterpret_cast<const char *>(base + sections[sh.sh_link].sh_offset);
        if (sh.sh_type == SHT_DYNSYM) {
            const auto *syms = reinterpret_cast<const Elf64_Sym *>(base + sh.sh_offset);
            for (size_t k = 0; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
                const int bind = ELF64_ST_BIND(syms[k].st_info);
                if (syms[k].st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK))
                    table.defined.insert(strings + syms[k].st_name);
            }
        } else if (sh.sh_type == SHT_DYNAMIC) {
            const auto *dyn = reinterpret_cast<const Elf64_Dyn *>(base + sh.sh_offset);
            for (size_t k = 0; k < sh.sh_size / sizeof(Elf64_Dyn); ++k)
                if (dyn[k].d_tag == DT_SONAME) table.soname = strings + dyn[k].d_un.d_val;
        }
    }
    munmap(map, static_cast<size_t>(st.st_size));
    return table;
}

TEST(Exports, DynamicSymbolTableHoldsExactlyTheDocumentedNames)
{
    const DynamicTable table = read_dynamic_table(VEXA_LIBRARY_PATH);
    ASSERT_FALSE(table.defined.empty()) << "cannot read " << VEXA_LIBRARY_PATH;
    for (const auto &name : table.defined)
        EXPECT_TRUE(kDocumentedNames.count(name)) << "exported but undocumented: " << name;
    for (const auto &name : kDocumentedNames)
        EXPECT_TRUE(table.defined.count(name)) << "documented but not exported: " << name;
    EXPECT_EQ(table.soname, "libvexa.so.0");
}

TEST(Exports, ThePublicHeadersDeclareExactlyTheListedNames)
{
    EXPECT_EQ(declared_names(), kDocumentedNames);
}

TEST(Exports, EveryNameResolvesAfterDlopen)
{
    void *lib = dlopen(VEXA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const auto &name : kDocumentedNames) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    EXPECT_EQ(dlsym(lib, "init"), nullptr);
    dlclose(lib);
}

} // namespace
