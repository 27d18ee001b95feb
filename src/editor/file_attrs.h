#ifndef VELDO_EDITOR_FILE_ATTRS_H
#define VELDO_EDITOR_FILE_ATTRS_H

// Gives the file `to` exactly the extended attributes of `from`: the access
// list (system.posix_acl_access) with its mask, security labels, the user's
// own attributes. One the new file already has from its folder's default
// access list but the old one lacks goes. False when any cannot be carried
// over (the process may not set it, or the file system does not take it).
bool CarryAttributes(int from, int to);

#endif // VELDO_EDITOR_FILE_ATTRS_H
