/*
 * Sets Open MPI's pml to ob1 through the environment when the whole job is on one node and nobody
 * has chosen otherwise. It has to run before MPI_Init, which reads that variable.
 */
#include "startup.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// Whether an MCA parameter file Open MPI reads chooses the pml, or leaves
// out ob1 (a list of those left out, "^ucx", Debian's, is no choice).
bool a_file_sets_pml()
{
    std::vector<std::string> files = {"/etc/openmpi/openmpi-mca-params.conf",
                                      "/usr/local/etc/openmpi-mca-params.conf"};
    if (const char* home = std::getenv("HOME")) files.push_back(std::string(home) + "/.openmpi/mca-params.conf");
    if (const char* more = std::getenv("OMPI_MCA_mca_base_param_files")) {
        std::string list = more;
        // An empty piece is kept as a name that will not open and so adds no lines. For "a:b" the
        // pieces start at 0 and 2, and at = 4 ends the loop.
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t end = std::min(list.find(':', at), list.size());
            files.push_back(list.substr(at, end - at));
            at = end + 1;
        }
    }
    const std::regex pml(R"(^\s*pml\s*=\s*(\S*))");
    for (const std::string& f : files) {
        std::ifstream in(f);
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, pml)) {
                const std::string value = m[1];
                // "ucx" and "^ob1" count as a choice, "^ucx" does not and the search goes on.
                if (value.empty() || value[0] != '^' || value.find("ob1") != std::string::npos) return true;
            }
    }
    return false;
}

}  // namespace

void prefer_shared_memory_transport()
{
    const char* size = std::getenv("OMPI_COMM_WORLD_SIZE");
    const char* local = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
    // Equal counts mean that no process is on another node.
    if (!size || !local || std::string(size) != local) return;
    if (std::getenv("OMPI_MCA_pml") || a_file_sets_pml()) return;
    setenv("OMPI_MCA_pml", "ob1", 0);
}
