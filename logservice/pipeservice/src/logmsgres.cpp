// LogMsgRes carries only its message table.
