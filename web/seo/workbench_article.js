// Step 5 (发展数据源): one article for the task's keywords: inspiration, writing, removing the
// AI flavour, reviewing the marked passages (workbench_markers.js), saving to the content
// library and handing the article to the browser (workbench_library.js). The article's fields
// belong to one task: opening another task puts them aside, coming back brings them back, for
// as long as the page lives.
Object.assign(WorkbenchPage, {
  INSPIRATION_FILTERS: ['抖音', '微信', '科技网站', '全网'],
  MARKER_PATTERN: /<(NO|NO-AI)>([\s\S]*?)<\/\1>/gi,

  _developTaskId: null,
  developTasks: [],
  developArticleTitle: '',
  developArticleBody: '',
  developInspirationItems: [],
  developInspirationIdx: -1,
  developGuidText: '',
  developSources: [],
  developContentId: 0,
  developWebsiteFilter: [],
  _deaiMarkers: [],
  _developBodyEditMode: false,
  _editorBase: null,

  // The fields that make up one task's unsaved work, and what a task starts with.
  DRAFT_FIELDS: ['developTasks', 'developArticleTitle', 'developArticleBody', 'developInspirationItems',
    'developInspirationIdx', 'developGuidText', 'developSources', 'developContentId', 'developWebsiteFilter',
    '_deaiMarkers', '_developBodyEditMode', '_editorText', '_editorBase'],
  _freshDraft: function () {
    return {
      developTasks: [], developArticleTitle: '', developArticleBody: '', developInspirationItems: [],
      developInspirationIdx: -1, developGuidText: '', developSources: [], developContentId: 0,
      developWebsiteFilter: [], _deaiMarkers: [], _developBodyEditMode: false, _editorText: '', _editorBase: null
    };
  },
  // Task id → the work of a task that is not on screen.
  _drafts: {},
  _editorText: '',

  _switchDevelopTo: function (taskId) {
    if (this._developTaskId === taskId) return;
    var self = this;
    if (this._developTaskId !== null) {
      var kept = {};
      this.DRAFT_FIELDS.forEach(function (field) { kept[field] = self[field]; });
      this._drafts[this._developTaskId] = kept;
    }
    this._developTaskId = taskId;
    var draft = (taskId !== null && this._drafts[taskId]) || this._freshDraft();
    if (taskId !== null) delete this._drafts[taskId];
    this.DRAFT_FIELDS.forEach(function (field) { self[field] = draft[field]; });
  },

  // Where a reply for `taskId` goes: the fields on screen, or the task's work put aside while
  // another task is shown.
  _fieldsOf: function (taskId) {
    if (this._developTaskId === taskId) return this;
    if (!this._drafts[taskId]) this._drafts[taskId] = this._freshDraft();
    return this._drafts[taskId];
  },

  _summary: function () {
    return String((this.task && this.task.summary) || '').trim();
  },

  _errorText: function (error) {
    return (error && error.message) || '';
  },

  // Whether a reply still belongs to the task on screen.
  _sameTask: function (taskId) {
    return this.task && this.task.id === taskId && this._developTaskId === taskId;
  },

  _initAndList: function (taskId) {
    var self = this;
    return hostInvoke('develop_init', { task_id: taskId }).then(function () {
      return hostInvoke('develop_list', { task_id: taskId });
    }).then(function (records) {
      self._fieldsOf(taskId).developTasks = records || [];
      return records || [];
    });
  },

  _firstRecordId: function () {
    return this.developTasks.length ? this.developTasks[0].id : 0;
  },

  loadDevelopUI: function () {
    var self = this;
    var taskId = this.task.id;
    return this._initAndList(taskId).then(function () {
      return hostInvoke('list_data_sources', { task_id: taskId });
    }).then(function (sources) {
      self._fieldsOf(taskId).developSources = (sources || []).map(function (source) {
        return { data_source_id: source.id, name: source.name, url: source.url, status: 'pending', record_id: 0 };
      });
      if (self._sameTask(taskId)) self.renderDevelopUI();
    }, function (error) {
      console.error('加载发展任务失败:', error);
      var box = document.getElementById('ds-develop-area');
      if (box) box.textContent = '加载失败: ' + (self._errorText(error) || '未知错误');
    });
  },

  renderDevelopUI: function () {
    var box = document.getElementById('ds-develop-area');
    if (!box) return;
    box.className = 'dev-area';
    var self = this;
    var summary = this._summary();
    var filters = this.INSPIRATION_FILTERS.map(function (name) {
      return '<label class="dev-filter"><input type="checkbox" class="dev-filter-box" value="' + name +
        '" data-action="_onWebsiteFilterChange" data-event="change"' +
        (self.developWebsiteFilter.indexOf(name) >= 0 ? ' checked' : '') + '>' + name + '</label>';
    }).join('');
    var ideas = this.developInspirationItems.length
      ? this.developInspirationItems.map(function (item, index) {
        var chosen = index === self.developInspirationIdx;
        return '<label class="dev-insp-card' + (chosen ? ' chosen' : '') + '" data-action="_onChooseIdea" data-idx="' +
          index + '"><input type="radio" name="dev-insp-sel"' + (chosen ? ' checked' : '') + '>' +
          '<span class="dev-insp-texts"><span class="dev-insp-title">' + App.esc(item.hot_event || ('灵感' + (index + 1))) +
          '</span>' + (item.keywords ? '<span class="dev-insp-line">关键词：' + App.esc(item.keywords) + '</span>' : '') +
          (item.guid_keywords ? '<span class="dev-insp-line">引导词：' + App.esc(item.guid_keywords) + '</span>' : '') +
          '</span></label>';
      }).join('')
      : '<div class="text-muted">点击「找灵感」按钮获取灵感，可勾选一条用于写文章</div>';
    var sources = this.developSources.length
      ? '<div class="dev-source-cards">' + this.developSources.map(function (source) {
        return '<div class="dev-source-card"><div class="dev-source-name">' + App.esc(source.name) +
          '</div><div class="small text-muted">' + App.esc(source.url) + '</div></div>';
      }).join('') + '</div>'
      : '<div class="text-muted">暂无数据源，请先在步骤3中检测并确认数据源</div>';
    var edit = this._developBodyEditMode;
    // A redraw while editing keeps what is being typed (it reaches the article only when edit
    // mode is left), unless the article itself was replaced meanwhile; the text of a task
    // that was put aside comes back from its fields.
    var openEditor = document.getElementById('dev-body-editor');
    if (edit && openEditor && this._editorBase === this.developArticleBody) this._editorText = openEditor.value;
    var editorText = edit && this._editorBase === this.developArticleBody
      ? this._editorText : this.developArticleBody;
    this._editorBase = this.developArticleBody;
    this._editorText = editorText;

    box.innerHTML =
      this._panel('关键词', '', '<div>' + (summary ? App.esc(summary) : '<span class="text-muted">暂无关键词，请先完成步骤1</span>') + '</div>') +
      this._panel('找灵感', filters + '<button class="btn btn-primary btn-sm" id="dev-find-btn" data-action="developFindAllInspiration">找灵感</button>' +
        '<button class="btn btn-outline btn-sm" data-action="_openAddInspiration">增加灵感</button>',
        '<div id="dev-find-tip" class="small text-secondary"></div>' + ideas) +
      this._panel('回归数据', '', '<div class="small text-secondary">一句话概括文章想表达的内容（仅影响写文章，不影响找灵感）</div>' +
        '<textarea class="input dev-textarea" id="dev-guid" rows="2" placeholder="例如：星河笔记是一款离线优先的笔记应用，介绍页 https://notes.example.com/intro"></textarea>') +
      this._panel('写文章', '<button class="btn btn-primary btn-sm" id="dev-write-btn" data-action="developMergeAndWrite">根据灵感生成软文</button>' +
        '<button class="btn btn-outline btn-sm" id="dev-deai-btn" data-action="developRemoveAi">去AI味</button>' +
        '<button class="btn btn-outline btn-sm" data-action="developLoadFromContent">从内容管理加载</button>' +
        '<button class="btn btn-outline btn-sm" data-action="developSaveToContent">保存到内容管理</button>' +
        (this.developContentId > 0 ? '<span class="text-success small">已保存 (ID:' + App.esc(this.developContentId) + ')</span>' : ''),
        '<label class="field-label" for="dev-title">文章标题</label>' +
        '<input class="input dev-title" id="dev-title" placeholder="输入文章标题">' +
        '<div class="dev-body-head"><span class="field-label">文章正文（HTML）</span>' +
        '<button class="btn btn-text btn-sm" id="dev-body-edit-btn" data-action="_toggleBodyEdit">' + (edit ? '预览' : '编辑') + '</button></div>' +
        '<div id="dev-body-preview" class="deai-preview-container"' + (edit ? ' style="display:none"' : '') + '></div>' +
        '<textarea class="input dev-body-editor" id="dev-body-editor" rows="20"' + (edit ? '' : ' style="display:none"') + '></textarea>' +
        '<div id="dev-tag-area"></div>') +
      this._panel('同步到平台', (this.developSources.length ? '<span class="small text-secondary">共' + this.developSources.length +
        '个数据源 — 点击按钮由文章同步助手自动完成</span>' : '') +
        '<button class="btn btn-primary btn-sm" data-action="developBrowserSync">去浏览器同步</button>', sources);

    // Texts go in as values, never as markup.
    document.getElementById('dev-guid').value = this.developGuidText;
    document.getElementById('dev-title').value = this.developArticleTitle;
    document.getElementById('dev-body-editor').value = editorText;
    document.getElementById('dev-guid').addEventListener('input', function (event) {
      self.developGuidText = event.target.value;
    });
    document.getElementById('dev-title').addEventListener('input', function (event) {
      self.developArticleTitle = event.target.value;
    });
    document.getElementById('dev-body-editor').addEventListener('input', function (event) {
      self._editorText = event.target.value;
    });
    PageActions.wire(box, this);
    this._renderArticlePreview();
    this._renderTagEditor();
  },

  _panel: function (title, head, body) {
    return '<div class="dev-panel"><div class="dev-panel-head"><span class="dev-panel-title">' + title +
      '</span><span class="dev-panel-tools">' + head + '</span></div><div class="dev-panel-body">' + body + '</div></div>';
  },

  _onWebsiteFilterChange: function () {
    var boxes = document.querySelectorAll('#ds-develop-area .dev-filter-box');
    var ticked = [];
    for (var i = 0; i < boxes.length; i++) {
      if (boxes[i].checked) ticked.push(boxes[i].value);
    }
    this.developWebsiteFilter = ticked;
  },

  _onChooseIdea: function (node, event) {
    if (event) event.preventDefault();
    this.developInspirationIdx = Number(node.dataset.idx);
    this.renderDevelopUI();
  },

  // --- inspiration, writing, de-AI ---

  _busy: function (id, text) {
    var button = document.getElementById(id);
    if (button) {
      button.disabled = true;
      button.textContent = text;
    }
  },

  developFindAllInspiration: function () {
    var self = this;
    var summary = this._summary();
    if (!summary) {
      alert('没有关键词');
      return;
    }
    var taskId = this.task.id;
    this._busy('dev-find-btn', '正在寻找..请稍等');
    var tip = document.getElementById('dev-find-tip');
    if (tip) tip.textContent = '正在寻找灵感...';
    return this._initAndList(taskId).then(function (records) {
      if (!records.length) {
        alert('未找到灵感记录');
        self._fieldsOf(taskId).developInspirationItems = [];
        return;
      }
      return hostInvoke('develop_find_inspiration', {
        task_id: taskId,
        develop_id: records[0].id,
        keyword: summary,
        site_url: self.task.site_url || '',
        website: self.developWebsiteFilter.join(','),
        ai_client: self.task.ai_client || ''
      }).then(function (reply) {
        var answer = reply && reply.inspiration != null ? String(reply.inspiration) : '';
        var ideas = self._readIdeas(answer);
        self._fieldsOf(taskId).developInspirationItems = ideas || [];
        if (!ideas) {
          App.toastError('灵感结果格式异常，未能读出灵感：' + self._excerpt(answer));
        } else if (!ideas.length) {
          App.toast('没有找到灵感，可换个关键词或来源再试', 3000);
        }
      });
    }).then(function () {
      if (self._sameTask(taskId)) self.renderDevelopUI();
    }, function (error) {
      alert(App.failText('找灵感失败: ', error));
      if (self._sameTask(taskId)) self.renderDevelopUI();
    });
  },

  // The ideas of an inspiration answer: the objects of its JSON list, each as three texts.
  // Null when the answer is of another form: not JSON, not a list, or a list of no objects.
  _readIdeas: function (answer) {
    var parsed;
    try {
      parsed = JSON.parse(answer);
    } catch (e) {
      return null;
    }
    if (!Array.isArray(parsed)) return null;
    var objects = parsed.filter(function (item) {
      return item !== null && typeof item === 'object' && !Array.isArray(item);
    });
    if (parsed.length && !objects.length) return null;
    var text = function (value) { return value == null ? '' : String(value); };
    return objects.map(function (item) {
      return {
        hot_event: text(item.hot_event),
        keywords: text(item.keywords),
        guid_keywords: text(item.guid_keywords)
      };
    });
  },

  // The start of an answer on one line, for a message.
  _excerpt: function (answer) {
    var line = answer.replace(/\s+/g, ' ').trim();
    if (!line) return '（空）';
    var chars = Array.from(line);
    return chars.length > 80 ? chars.slice(0, 80).join('') + '…' : line;
  },

  _openAddInspiration: function () {
    var self = this;
    var summary = this._summary();
    var guideInput = document.getElementById('dev-guid');
    var guide = this.developGuidText || (guideInput ? guideInput.value.trim() : '');
    var overlay = el('div', 'modal-overlay show');
    overlay.innerHTML = '<div class="modal"><h3 class="modal-title">添加自定义灵感</h3>' +
      '<textarea class="input dev-textarea" rows="3" placeholder="输入你想写的热点或灵感方向"></textarea>' +
      (summary ? '<div class="small text-secondary">关键词将自动填入：' + App.esc(summary) + '</div>' : '') +
      (guide ? '<div class="small text-secondary">引导词将自动填入：' + App.esc(guide) + '</div>' : '') +
      '<div class="modal-actions"><button class="btn btn-outline" data-add="cancel">取消</button>' +
      '<button class="btn btn-primary" data-add="confirm">确认添加</button></div></div>';
    document.body.appendChild(overlay);
    var close = function () { overlay.remove(); };
    overlay.addEventListener('click', function (event) {
      if (event.target === overlay) close();
    });
    overlay.querySelector('[data-add="cancel"]').addEventListener('click', close);
    overlay.querySelector('[data-add="confirm"]').addEventListener('click', function () {
      var text = overlay.querySelector('textarea').value.trim();
      if (!text) {
        alert('请输入灵感内容');
        return;
      }
      self.developInspirationItems.push({ hot_event: text, keywords: summary, guid_keywords: guide });
      self.developInspirationIdx = self.developInspirationItems.length - 1;
      close();
      self.renderDevelopUI();
    });
    return overlay;
  },

  _guideText: function () {
    var input = document.getElementById('dev-guid');
    return this.developGuidText || (input ? input.value : '');
  },

  developMergeAndWrite: function () {
    var self = this;
    var idea = this.developInspirationItems[this.developInspirationIdx];
    if (this.developInspirationIdx < 0 || !idea) {
      alert('请先选择一个灵感');
      return;
    }
    var taskId = this.task.id;
    var text = '热点事件：' + (idea.hot_event || '') + '\n关键词：' + (idea.keywords || '') +
      '\n引导词：' + (idea.guid_keywords || '');
    this._busy('dev-write-btn', '正在生成..请稍等');
    return hostInvoke('develop_write_article', {
      task_id: taskId,
      develop_id: this._firstRecordId(),
      inspiration: text,
      oridata: this._guideText(),
      ai_client: this.task.ai_client || ''
    }).then(function (reply) {
      var fields = self._fieldsOf(taskId);
      fields.developArticleTitle = (reply && reply.title) || '';
      fields.developArticleBody = (reply && reply.content) || '';
      if (self._sameTask(taskId)) self.renderDevelopUI();
    }, function (error) {
      alert(App.failText('写文章失败: ', error));
      if (self._sameTask(taskId)) self.renderDevelopUI();
    });
  },

  developRemoveAi: function () {
    var self = this;
    if (!this.developArticleBody) {
      alert('请先写文章');
      return;
    }
    var taskId = this.task.id;
    this._busy('dev-deai-btn', '正在处理..请稍等');
    return hostInvoke('develop_remove_ai', {
      task_id: taskId,
      develop_id: this._firstRecordId(),
      article_content: this.developArticleBody,
      ai_client: this.task.ai_client || ''
    }).then(function (reply) {
      self._fieldsOf(taskId).developArticleBody = (reply && reply.deai_content) || '';
      if (self._sameTask(taskId)) self.renderDevelopUI();
    }, function (error) {
      alert(App.failText('去AI味失败: ', error));
      if (self._sameTask(taskId)) self.renderDevelopUI();
    });
  }
});
