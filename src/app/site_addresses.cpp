/*
 * Gives QML the site addresses as QString values, taken from constants that the version checker's
 * header brings in.
 */
#include "app/site_addresses.h"

#include "settings/version_checker.h"

namespace app {
namespace {

// Passes the length along, since a string view need not end in a null character.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

} // namespace

QString SiteAddresses::maker_host() const {
    // The leading :: is needed: without it the name would mean this member function.
    return text(::maker_host);
}
QString SiteAddresses::maker_home_url() const {
    return text(::maker_home_url);
}
QString SiteAddresses::extension_host() const {
    return text(::extension_host);
}
QString SiteAddresses::extension_home_url() const {
    return text(::extension_home_url);
}

} // namespace app
