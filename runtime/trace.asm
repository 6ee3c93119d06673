; The calls that were active when an uncaught runtime error ended the program, written after
; its message. kpemit writes these routines only into programs whose IR says where each
; statement came from; it writes the tables they read (kp_pos_table, kp_file_table) after
; the program's routines, which end at kp_user_end.
;
; Every routine of the program starts with "push rbp" and "mov rbp, rsp", so the frame
; pointers chain its active calls: above a frame's saved rbp lies the return address into its
; caller. The runtime's routines that have frames keep the chain too. The chain from the
; error's rbp first passes the runtime's frames, the last of which returns into the routine
; that was running; when none does (an error raised by a jump in the program's code, which
; goes through a call, or by a runtime routine without a frame), the return address nearest
; above the error's stack pointer is where that routine was. A coroutine's chain ends at its
; function; the main stack's chain then goes on from where the scheduler left it.

; kp_err_report: rcx = the error's message, edx = the kind of details it may have (see
; kp_err_detail); jumped to by an error entry that no try catches, with rsp and rbp where the
; error was raised; writes the message, its details and the active calls to standard error and
; ends the program with exit code 1
kp_err_report:
    mov ebx, edx
    mov rsi, rsp
    mov rdi, rbp
    call kp_print_err
    lea rcx, [str_nl]
    call kp_print_err
    mov ecx, ebx
    mov rdx, rsi
    call kp_err_detail
    mov rcx, rsi
    mov rdx, rdi
    call kp_err_trace
    and rsp, -16
    sub rsp, 32
    mov ecx, 1
    call ExitProcess

; kp_err_trace: rcx = the error's stack pointer, rdx = its rbp; writes one line
; "  at NAME (FILE:LINE)" per active call to standard error, up to the start block; a chain
; of more than 21 keeps its first and last 10 lines and says how many it leaves out; volatile
kp_err_trace:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    push r14
    push r15
    sub rsp, 24
    ; after a stack overflow the error path runs on a stack of its own; the calls are where
    ; the overflow left them
    mov rax, [err_fault_rsp]
    test rax, rax
    jz short .tr_here
    mov rcx, rax
    mov rdx, [err_fault_rbp]
.tr_here:
    mov [rsp], rcx
    mov [rsp+16], rdx
    ; count the calls, then write them
    xor ebx, ebx
    call .tr_first
.tr_count:
    call .tr_next
    test rax, rax
    jz short .tr_counted
    inc rbx
    jmp short .tr_count
.tr_counted:
    mov [rsp+8], rbx
    xor r12d, r12d
    mov rcx, [rsp]
    mov rdx, [rsp+16]
    call .tr_first
.tr_write:
    call .tr_next
    test rax, rax
    jz near .tr_done
    mov rbx, [rsp+8]
    cmp rbx, 21
    jbe short .tr_shown
    cmp r12, 10
    jb short .tr_shown
    sub rbx, 10
    cmp r12, rbx
    jae short .tr_shown
    ; the first call left out: say how many
    cmp r12, 10
    jne short .tr_skip
    lea rcx, [tt_more]
    call kp_print_err
    mov rcx, [rsp+8]
    sub rcx, 20
    call kp_print_int_err
    lea rcx, [tt_calls]
    call kp_print_err
    lea rcx, [str_nl]
    call kp_print_err
    jmp short .tr_skip
.tr_shown:
    mov rcx, rax
    call .tr_line
.tr_skip:
    inc r12
    jmp short .tr_write
.tr_done:
    add rsp, 24
    pop r15
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; The walk: r13 = the stack pointer a stack's walk starts at, rsi = the current frame (0 when
; the chain has ended), rdi = the end of the stack, r14 = 0 while the routine that was running
; on this stack is still to be found, else 1; r15 = 1 while the main stack is still to be
; walked after a coroutine's.
; rcx = stack pointer, rdx = rbp -> the walk set up at them
.tr_first:
    mov r13, rcx
    mov rsi, rdx
    mov rdi, [gs:0x08]
    xor r14d, r14d
    xor r15d, r15d
    mov rax, [coro_current]
    test rax, rax
    jz short .tf_done
    mov rax, [rax+1640]
    test rax, rax
    jz short .tf_done
    mov rdi, [rax+1624]
    add rdi, 69632
    mov r15d, 1
.tf_done:
    jmp near .tr_check

; rsi -> rsi = 0 unless it is a frame on this stack at or above r13; changes nothing else
.tr_check:
    cmp rsi, r13
    jb short .tc_out
    cmp rsi, rdi
    jae short .tc_out
    test rsi, 7
    jnz short .tc_out
    ret
.tc_out:
    xor esi, esi
    ret

; rax = a word -> carry clear when it is a return address into the program's code; changes rdx
.tr_is_return:
    lea rdx, [kp_user_main+5]
    cmp rax, rdx
    jb short .ir_no
    lea rdx, [kp_user_end]
    cmp rax, rdx
    ja short .ir_no
    cmp byte [rax-5], 0xE8
    jne short .ir_no
    clc
    ret
.ir_no:
    stc
    ret

; -> rax = the next return address into the program's code, innermost first, or 0 at the end
.tr_next:
    test r14, r14
    jnz near .tn_outer
    ; the routine that was running: the chain's runtime frames, up to the first frame of the
        ; program's own (whose return address is a call of a routine of the program, the call of
    ; kp_user_main in the start stub, or kp_coro_exit)
    mov r14d, 1
    xor r8d, r8d
    mov r9, rsi
.tn_inner:
    test r9, r9
    jz short .tn_inner_end
    mov rax, [r9+8]
    lea rdx, [kp_start]
    cmp rax, rdx
    jb short .tn_runtime
    lea rdx, [kp_user_main]
    cmp rax, rdx
    jbe short .tn_inner_end
    ; a spawned function returns into kp_coro_exit
    lea rdx, [kp_coro_exit]
    cmp rax, rdx
    je short .tn_inner_end
    call .tr_is_return
    jc short .tn_runtime
    movsxd rdx, dword [rax-4]
    add rdx, rax
    lea rcx, [kp_user_main]
    cmp rdx, rcx
    jb short .tn_called_runtime
    lea rcx, [kp_user_end]
    cmp rdx, rcx
    jb short .tn_inner_end
.tn_called_runtime:
    mov r8, rax
.tn_runtime:
    mov rax, r9
    mov rsi, [r9]
    call .tr_check
    cmp rsi, rax
    ja short .tn_linked
    xor esi, esi
.tn_linked:
    mov r9, rsi
    jmp short .tn_inner
.tn_inner_end:
    mov rsi, r9
    test r8, r8
    jnz short .tn_found
    ; no runtime frame returns into it: the nearest return address above the stack pointer,
    ; below the routine's own frame
    mov rcx, rsi
    test rcx, rcx
    jnz short .tn_scan
    mov rcx, rdi
.tn_scan:
    mov r9, r13
.tn_word:
    cmp r9, rcx
    jae short .tn_outer
    mov rax, [r9]
    add r9, 8
    call .tr_is_return
    jc short .tn_word
    mov r8, rax
.tn_found:
    mov rax, r8
    ret
.tn_outer:
    ; the callers: the return address above each frame of the chain
    test rsi, rsi
    jz short .tn_stack_end
    mov rax, [rsi+8]
    call .tr_is_return
    jc short .tn_stack_end
    mov r8, rax
    mov rax, rsi
    mov rsi, [rsi]
    call .tr_check
    cmp rsi, rax
    ja short .tn_next_frame
    xor esi, esi
.tn_next_frame:
    mov rax, r8
    ret
.tn_stack_end:
    ; from a coroutine's stack on to the main stack, where the scheduler left it
    test r15, r15
    jz short .tn_none
    mov rax, [sched_ctx]
    cmp qword [rax+1640], 0
    jne short .tn_none
    mov r13, [rax]
    mov rsi, [rax+16]
    mov rdi, [gs:0x08]
    xor r14d, r14d
    xor r15d, r15d
    call .tr_check
    jmp near .tr_next
.tn_none:
    xor eax, eax
    ret

; rcx = a return address into the program's code; writes "  at NAME (FILE:LINE)" (or "(FILE)" for
; line 0 of a file, nothing for no line) and CR LF
.tr_line:
    push rbx
    push r12
    push r13
    sub rsp, 8
    ; the offset of the call instruction itself: the return address may begin the next line
    lea rdx, [kp_user_main]
    lea rbx, [rcx-1]
    sub rbx, rdx
    ; the records of kp_pos_table up to it: r8 reads them, r9 = the last one's offset,
    ; r10 = its line + (file << 24), r12 = the routine's name, r13 = the line it gives
    lea r8, [kp_pos_table]
    xor r9d, r9d
    xor r10d, r10d
    xor r12d, r12d
    xor r13d, r13d
.tl_record:
    movzx eax, byte [r8]
    inc r8
    cmp eax, 254
    je short .tl_found
    jb short .tl_statement
    ; a routine: its offset, then its name
    mov eax, [r8]
    cmp rax, rbx
    ja short .tl_found
    mov r9, rax
    lea r12, [r8+4]
    xor r13d, r13d
    add r8, 4
.tl_name:
    inc r8
    cmp byte [r8-1], 0
    jne short .tl_name
    jmp short .tl_record
.tl_statement:
    cmp eax, 252
    jb short .tl_distance
    movzx eax, word [r8]
    lea r8, [r8+2]
    je short .tl_distance
    mov eax, [r8-2]
    add r8, 2
.tl_distance:
    add rax, r9
    cmp rax, rbx
    ja short .tl_found
    mov r9, rax
    movzx eax, byte [r8]
    inc r8
    cmp eax, 127
    je short .tl_word
    lea r10, [r10+rax-63]
    jmp short .tl_line
.tl_word:
    mov r10d, [r8]
    add r8, 4
.tl_line:
    mov r13, r10
    jmp short .tl_record
.tl_found:
    lea rcx, [tt_at]
    call kp_print_err
    mov rcx, r12
    call kp_print_err
    ; no line: nothing more; line 0 of a file: the file's name alone (a line as a user
    ; typed it names itself so)
    test r13d, r13d
    jz short .tl_end
    lea rcx, [tt_open]
    call kp_print_err
    mov eax, r13d
    shr eax, 24
    lea rdx, [kp_file_table]
    mov ecx, [rdx+rax*4]
    lea rdx, [kp_user_main]
    add rcx, rdx
    call kp_print_err
    and r13d, 0xFFFFFF
    jz short .tl_close
    lea rcx, [tt_colon]
    call kp_print_err
    mov ecx, r13d
    call kp_print_int_err
.tl_close:
    lea rcx, [tt_close]
    call kp_print_err
.tl_end:
    lea rcx, [str_nl]
    call kp_print_err
    add rsp, 8
    pop r13
    pop r12
    pop rbx
    ret

; kp_err_detail: rcx = the kind of details the error entry has (1 index, 2 number, 3 file,
; 4 key), rdx = its stack pointer; writes the line of the details that the raising routine
; left for it (kp_oob_list and the others), if it left any; volatile
kp_err_detail:
    cmp rcx, [err_detail_kind]
    jne near .ed_none
    cmp rdx, [err_detail_rsp]
    jne near .ed_none
    push rbx
    push rsi
    sub rsp, 8
    mov rbx, rcx
    cmp rbx, 1
    jne short .ed_text
    lea rcx, [tt_index]
    call kp_print_err
    mov rcx, [err_detail_a]
    call kp_print_int_err
    lea rcx, [tt_length]
    call kp_print_err
    mov rcx, [err_detail_b]
    call kp_print_int_err
    jmp near .ed_end
.ed_text:
    lea rcx, [tt_text]
    cmp rbx, 2
    je short .ed_quote
    lea rcx, [tt_file]
    cmp rbx, 3
    je short .ed_quote
    lea rcx, [tt_key]
.ed_quote:
    call kp_print_err
    mov rcx, [err_detail_a]
    call .ed_quoted
    cmp rbx, 3
    jne near .ed_end
    ; the system's reason: the common ones in words, any other by its number
    lea rcx, [tt_reason]
    call kp_print_err
    mov rax, [err_detail_b]
    lea rcx, [tt_no_file]
    cmp rax, 2
    je short .ed_reason
    lea rcx, [tt_no_folder]
    cmp rax, 3
    je short .ed_reason
    lea rcx, [tt_denied]
    cmp rax, 5
    je short .ed_reason
    lea rcx, [tt_in_use]
    cmp rax, 32
    je short .ed_reason
    lea rcx, [tt_bad_name]
    cmp rax, 123
    je short .ed_reason
    lea rcx, [tt_system]
    call kp_print_err
    mov rcx, [err_detail_b]
    call kp_print_int_err
    jmp short .ed_end
.ed_reason:
    call kp_print_err
.ed_end:
    lea rcx, [str_nl]
    call kp_print_err
    add rsp, 8
    pop rsi
    pop rbx
.ed_none: ret
; rcx = text -> writes it in double quotes, cut after 60 bytes or at a control character
; (then "..." follows the quote); changes rsi and the volatile registers
.ed_quoted:
    lea rsi, [err_quote]
    mov byte [rsi], '"'
    inc rsi
    xor edx, edx
.eq_byte:
    movzx eax, byte [rcx+rdx]
    test eax, eax
    jz short .eq_close
    cmp eax, 32
    jb short .eq_cut
    cmp edx, 60
    jae short .eq_cut
    mov [rsi+rdx], al
    inc edx
    jmp short .eq_byte
.eq_cut:
    mov byte [rsi+rdx], '"'
    mov dword [rsi+rdx+1], '...'
    jmp short .eq_write
.eq_close:
    mov word [rsi+rdx], '"'
.eq_write:
    lea rcx, [err_quote]
    jmp near kp_print_err

; trace_texts: the report's own texts, kept with its code so that the data section stays as
; small as it is in a program without the report
tt_more: db "  ... ",0
tt_calls: db " more calls",0
tt_at: db "  at ",0
tt_open: db " (",0
tt_colon: db ":",0
tt_close: db ")",0
tt_index: db "  index ",0
tt_length: db ", length ",0
tt_text: db "  text ",0
tt_file: db "  file ",0
tt_key: db "  key ",0
tt_reason: db ": ",0
tt_no_file: db "no such file",0
tt_no_folder: db "no such folder",0
tt_denied: db "access denied",0
tt_in_use: db "in use by another program",0
tt_bad_name: db "not a valid file name",0
tt_system: db "system error ",0

; trace_bss: the quoted text of a detail line
section .bss
err_quote: resb 72
section .text
