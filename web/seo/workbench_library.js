// Step 5's hand-over: the article saved to and loaded from the content library, and opened
// as a local page in the system browser for the article-sync extension.
Object.assign(WorkbenchPage, {
  _titleText: function () {
    var input = document.getElementById('dev-title');
    return this.developArticleTitle || (input ? input.value : '');
  },

  _textLength: function (html) {
    return String(html || '').replace(/<[^>]*>/g, '').length;
  },

  // The article as it is stored and published: a marker the user did not resolve keeps its
  // text and loses its tags. `left` counts those markers.
  _publishedBody: function (body) {
    var left = 0;
    var text = String(body || '').replace(new RegExp(this.MARKER_PATTERN.source, 'gi'), function (full, tag, content) {
      left++;
      return content;
    });
    return { text: text, left: left };
  },

  developSaveToContent: function () {
    var self = this;
    var title = this._titleText();
    if (!title) {
      alert('请输入文章标题');
      return;
    }
    if (App.nameTooLong(title, '内容标题')) return;
    var taskId = this.task.id;
    var body = this._publishedBody(this.developArticleBody);
    return hostInvoke('content_save', {
      id: this.developContentId,
      task_id: taskId,
      title: title,
      category: '',
      word_count: this._textLength(body.text),
      content: body.text,
      keyword: this._summary().split(',')[0].trim()
    }).then(function (reply) {
      var fields = self._fieldsOf(taskId);
      fields.developContentId = (reply && reply.id) || 0;
      if (fields.developContentId > 0 && !(reply && reply.updated === true)) {
        hostInvoke('content_init_sources', { content_id: fields.developContentId, task_id: taskId })
          .catch(function (error) { console.error('初始化发布记录失败:', error); });
      }
      if (self._sameTask(taskId)) self.renderDevelopUI();
      if (body.left) {
        App.toast('保存成功（' + body.left + ' 处未处理的标记已去掉标记、保留原文）', 5000);
      } else {
        App.toast('保存成功', 2000);
      }
    }, function (error) {
      console.error('保存失败:', error);
      // The entry is gone: the next save makes a new one.
      if (self._errorText(error) === '内容不存在') {
        self._fieldsOf(taskId).developContentId = 0;
        if (self._sameTask(taskId)) self.renderDevelopUI();
      }
      alert('保存失败: ' + self._errorText(error));
    });
  },

  developLoadFromContent: function () {
    var self = this;
    var taskId = this.task.id;
    return hostInvoke('content_list', { task_id: taskId }).then(function (contents) {
      contents = contents || [];
      if (!contents.length) {
        App.toast('当前任务暂无已保存的文章', 2000);
        return;
      }
      self._openContentPicker(contents, taskId);
    }, function (error) {
      alert('加载失败: ' + self._errorText(error));
    });
  },

  _openContentPicker: function (contents, taskId) {
    var self = this;
    var chosen = -1;
    var overlay = el('div', 'modal-overlay show');
    overlay.innerHTML = '<div class="modal"><h3 class="modal-title">从内容管理加载</h3>' +
      '<div class="small text-secondary">点击卡片选择一篇文章加载到当前工作区</div><div class="dev-content-cards">' +
      contents.map(function (content, index) {
        return '<div class="dev-content-card" data-idx="' + index + '"><div class="dev-content-title">' +
          App.esc(content.title || '无标题') + '</div><div class="small text-muted">字数: ' +
          self._textLength(content.content) + (content.time ? ' · ' + App.esc(content.time) : '') + '</div></div>';
      }).join('') + '</div><div class="modal-actions"><button class="btn btn-outline" data-load="cancel">取消</button>' +
      '<button class="btn btn-primary" data-load="confirm" disabled>确认加载</button></div></div>';
    document.body.appendChild(overlay);
    var close = function () { overlay.remove(); };
    var confirmButton = overlay.querySelector('[data-load="confirm"]');
    var cards = overlay.querySelectorAll('.dev-content-card');
    Array.prototype.forEach.call(cards, function (card) {
      card.addEventListener('click', function () {
        var index = Number(card.dataset.idx);
        chosen = chosen === index ? -1 : index;
        Array.prototype.forEach.call(cards, function (other) {
          other.classList.toggle('chosen', Number(other.dataset.idx) === chosen);
        });
        confirmButton.disabled = chosen < 0;
      });
    });
    overlay.addEventListener('click', function (event) {
      if (event.target === overlay) close();
    });
    overlay.querySelector('[data-load="cancel"]').addEventListener('click', close);
    confirmButton.addEventListener('click', function () {
      var content = contents[chosen];
      if (!content || !self._sameTask(taskId)) return close();
      self.developContentId = content.id || 0;
      self.developArticleTitle = content.title || '';
      self.developArticleBody = content.content || '';
      close();
      self.renderDevelopUI();
    });
    return overlay;
  },

  developBrowserSync: function () {
    var self = this;
    var title = this._titleText();
    if (!title) {
      alert('请先写文章并输入标题');
      return;
    }
    var editor = document.getElementById('dev-body-editor');
    var body = this.developArticleBody || (editor ? editor.value : '');
    if (!body) {
      alert('请先生成文章内容');
      return;
    }
    return hostInvoke('save_local_page', {
      title: title, content: this._publishedBody(body).text
    }).then(function (reply) {
      if (!reply || !reply.path) return null;
      return hostInvoke('open_external_window', { url: reply.path }).catch(function (error) {
        alert('打开页面失败: ' + self._errorText(error));
      });
    }, function (error) {
      alert('生成页面失败: ' + self._errorText(error));
    });
  }
});
