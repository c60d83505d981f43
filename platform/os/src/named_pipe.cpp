// named pipes: being written
