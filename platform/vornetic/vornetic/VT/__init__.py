"""Stand-in for the robot SDK package (tests of voxlink only)."""
