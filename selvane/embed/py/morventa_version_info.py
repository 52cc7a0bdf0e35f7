# fmt: off
# Version record of this software line, read back by the gateway at start.
morventa_version_info = {
    'primaryVersion': 6,
    'secondaryVersion': 8,
    'releaseCandidate': '2',
    'hotfixNumber': '0',
    'gitHash': '7c1e94a0d',
    'releaseDate': 20250725,
    'versionType': 'Release'
}
# fmt: on
