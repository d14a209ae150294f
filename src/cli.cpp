/*
 * Decides from the command line whether to run, print a text or refuse, and tells whether this
 * process is the first one launched. parse_command_line prints nothing itself: it returns the
 * action together with the text that belongs to it, which is empty for a run.
 * first_launched_process reads only environment variables, so its answer does not depend on MPI
 * having been initialised.
 */
#include "cli.h"

#include <cstdlib>
#include <cstring>

#include "config.h"
#include "version.h"

namespace {

// The pages of docs/ beside the README, one line each: what a user looks up.
std::string docs_pages()
{
    return "  docs/input.md            every key of param.dat, the outputs, exit statuses\n"
           "  docs/running.md          processes, threads, clusters, batch jobs, restart\n"
           "  docs/accuracy.md         choosing Nk, Nw, Nt, cut; what the warnings mean\n"
           "  docs/troubleshooting.md  each error and warning, and its remedy\n"
           "  docs/theory.md           the formulas of the three roads and their errors\n"
           "  docs/tutorials/          the shipped examples, run and read\n";
}

std::string usage()
{
    // The first literal is wrapped in std::string because two character arrays cannot be joined
    // with +. The key list is inserted from key_reference() instead of being written out a second
    // time here.
    return std::string(
               "Usage: mpirun -np P optcond      (in a run directory)\n"
               "       optcond --help | --version\n"
               "\n"
               "optcond computes the optical conductivity sigma_zz(w) (or sigma_xx) of a\n"
               "two-band Weyl semimetal on a cubic lattice by the Kubo formula, free or\n"
               "dressed by a tabulated local self-energy. It takes no arguments: everything\n"
               "it needs is in the working directory.\n"
               "\n"
               "Reads:\n"
               "  param.dat              the run parameters, as key/value pairs\n"
               "  Region1_SelfEnRA.dat   the self-energy table (with Interaction T)\n"
               "  test.dat, test.json    an earlier run to continue (with Restart T)\n"
               "Writes:\n"
               "  test.dat               one line per frequency: w and sigma(w), the\n"
               "                         component the key Component chooses (zz or xx)\n"
               "  bands.dat              with Bands T: sigma and its intraband and\n"
               "                         interband parts\n"
               "  transport.dat          with Transport T: the dc kinetic coefficients,\n"
               "                         sigma_dc, Seebeck, thermal conductivity, Lorenz ratio\n"
               "  test.json              the run record: version, inputs, progress,\n"
               "                         unrounded results, accuracy, warnings\n"
               "Progress lines go to standard output, errors and warnings to standard error.\n"
               "\n"
               "Keys of param.dat (key value pairs, any order; # starts a comment):\n") +
           key_reference() +
           "\n"
           "Options:\n"
           "  --help      this text\n"
           "  --version   the version and build options\n"
           "\n"
           "Documentation: " +
           readme_path() + " (start there), and beside it:\n" + docs_pages();
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const argv[])
{
    // This has to come before argv[1] is read; it also covers an argument count of 0, which some
    // ways of starting a program produce.
    if (argc <= 1) return {CommandLine::run, ""};
    const std::string first = argv[1];
    if (argc == 2 && first == "--help") return {CommandLine::help, usage()};
    if (argc == 2 && first == "--version")
        return {CommandLine::version, std::string("optcond ") + program_version() + "\nbuild: " +
                                          build_description() + "\n"};
    std::string bad = first;
    // An option that gets this far came with further arguments, since alone it has returned above,
    // so argv[2] exists. For "--help foo" the message names foo, and for "foo --help" it names foo
    // as well.
    if (first == "--help" || first == "--version") bad = argv[2];
    return {CommandLine::error,
            "optcond: unexpected argument \"" + bad +
                "\": optcond reads its inputs from param.dat in the working directory and "
                "takes no arguments but --help or --version, alone"};
}

bool first_launched_process()
{
    // Open MPI, MPICH/Hydra, PMIx and Slurm each name the rank of a process.
    for (const char* name : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK", "SLURM_PROCID"}) {
        // The first variable that is set and not empty decides, and the later ones are not looked
        // at. The order matters under mpirun inside a Slurm batch job, where processes can inherit
        // SLURM_PROCID = 0 from the batch script: with an Open MPI rank of 3 the answer is false,
        // as it should be, whereas the Slurm value would make every such process the first.
        const char* rank = std::getenv(name);
        if (rank && *rank) return std::strcmp(rank, "0") == 0;
    }
    // With none of the variables set, the process counts as started directly, without a launcher,
    // and is its own first process.
    return true;
}
