// The shared library exports exactly the documented names, has its SONAME, and every name
// resolves when the library is loaded the way the host loads it.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

namespace {

const std::set<std::string> kDocumentedNames = {
    // computational functions
    "sci_soft_rt", "rt_par2ser", "rt_ser2par", "rt_filtfilt", "rt_socket", "rt_socketin",
    // soft real-time handlers and time helpers
    "init_soft_rt", "inout_soft_rt", "end_soft_rt", "mu_time", "sign", "timeval2li", "li2timeval",
    "li2timespec",
    // filter library
    "iirdcgain", "iirhfgain", "iirnormalise", "mIIRfilter", "mIIRfiltfilt", "mIIRfilterAdapt",
    "bilinear_real_pole", "bilinear_real_zero", "bilinear_complex_pole", "bilinear_complex_zero",
    "bilinear_complex_polezero", "readIIRfilt", "dumpIIRfiltToFile", "dumpIIRfilt",
};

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

TEST(Exports, EveryNameResolvesAfterDlopen)
{
    void *lib = dlopen(VEXA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const auto &name : kDocumentedNames) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    EXPECT_EQ(dlsym(lib, "init"), nullptr);
    dlclose(lib);
}

} // namespace
