/*
 * Keeps the ordered set of quantities a run computes and the arrays that hold their values. A set
 * is checked once, when it is built from names; after that a channel's position in it decides
 * which block of a flat array belongs to it. TraceChannels translates the names into parts of the
 * Kubo trace at construction, so that filling in values needs no string comparison.
 */
#include "channels.h"

#include <algorithm>
#include <stdexcept>

namespace {

bool is_known(const std::string& name)
{
    const std::vector<std::string>& all = Channels::known();
    return std::find(all.begin(), all.end(), name) != all.end();
}

}  // namespace

const std::vector<std::string>& Channels::known()
{
    // A new quantity is one more name here, and its value in the road that
    // gives it (TraceChannels for the Kubo trace's parts).
    static const std::vector<std::string> all = {channel::sigma,        channel::sigma_intra,
                                                 channel::sigma_inter,  channel::transport_L0,
                                                 channel::transport_L1, channel::transport_L2};
    return all;
}

Channels::Channels(std::vector<std::string> names) : names_(std::move(names))
{
    // Each name is searched for only among those before it, so the second occurrence is the one
    // reported. Unknown and repeated names are refused before the test for sigma in front.
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (!is_known(names_[i])) throw std::invalid_argument("no channel is named \"" + names_[i] + "\"");
        if (std::find(names_.begin(), names_.begin() + i, names_[i]) != names_.begin() + i)
            throw std::invalid_argument("channel \"" + names_[i] + "\" is asked for twice");
    }
    if (names_.empty() || names_[0] != channel::sigma)
        throw std::invalid_argument("the channels (" + list() + ") do not begin with sigma");
}

Channels::Channels() : names_{channel::sigma} {}

Channels Channels::of_run(bool bands)
{
    if (!bands) return Channels();
    return Channels({channel::sigma, channel::sigma_intra, channel::sigma_inter});
}

bool Channels::has(const std::string& name) const
{
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}

// ChannelValues multiplies this position by the number of energies to find a channel's block, so a
// missing name must throw rather than return an offset past the end.
std::size_t Channels::index(const std::string& name) const
{
    const auto it = std::find(names_.begin(), names_.end(), name);
    if (it == names_.end()) throw std::out_of_range("channel \"" + name + "\" is not among " + list());
    return static_cast<std::size_t>(it - names_.begin());
}

std::string Channels::list() const
{
    std::string s;
    for (const std::string& n : names_) s += (s.empty() ? "" : ", ") + n;
    return s;
}

void require_channels(const Channels& want, const Channels& got, const std::string& who)
{
    // The comparison includes the order: the same names in another order are refused too, because
    // the values are laid out by position.
    if (want != got)
        throw std::invalid_argument(who + " was made for the channels " + want.list() + ", not " +
                                    got.list());
}

// channels_ is declared before values_ and so is initialised first; its size can be read here
// although the parameter has been moved from. Three channels at 4 energies give 12 zeros.
ChannelValues::ChannelValues(Channels channels, std::size_t N)
    : channels_(std::move(channels)), n_(N), values_(channels_.size() * N, 0.0)
{
}

ChannelValues::ChannelValues(Channels channels, std::size_t N, d_vector values)
    : channels_(std::move(channels)), n_(N), values_(std::move(values))
{
    if (values_.size() != channels_.size() * n_)
        throw std::invalid_argument(std::to_string(values_.size()) + " values are not " +
                                    std::to_string(n_) + " energies of the channels " + channels_.list());
}

TraceChannels::TraceChannels(const Channels& asked, const std::string& road) : asked_(asked)
{
    for (const std::string& name : asked_) {
        if (name == channel::sigma) parts_.push_back(Part::total);
        else if (name == channel::sigma_intra) parts_.push_back(Part::intra);
        else if (name == channel::sigma_inter) parts_.push_back(Part::inter);
        else throw std::invalid_argument(road + " gives no channel \"" + name + "\"");
        split_ = split_ || parts_.back() != Part::total;
    }
}

double TraceChannels::value(std::size_t c, const BandParts& t) const
{
    switch (parts_[c]) {
    case Part::intra: return t.intra;
    case Part::inter: return t.inter;
    default: return t.total;
    }
}

void TraceChannels::put(const BandParts& t, double* at, std::size_t stride) const
{
    // With 100 energies per channel and `at` pointing to energy 7 of the first, three channels
    // land at offsets 7, 107 and 207 of the flat array.
    for (std::size_t c = 0; c < parts_.size(); ++c) at[c * stride] = value(c, t);
}
